/* The bare server: makes the directory and the queue under its own keys,
 * looks the queue up before every receive, keeps the table of entered names,
 * prints arrivals, pairs and departures, and removes both objects on SIGINT. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "bare_chat.h"

#define NAME_SIZE 20

/* Removes the queue and the directory; system calls and write(2) only. */
static void Shutdown(int signal_number) {
    (void)signal_number;
    msgctl(msgget(BARE_MSQ_KEY, IPC_CREAT | 0600), IPC_RMID, NULL);
    if (shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL) >= 0)
        shmctl(shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL), IPC_RMID, NULL);
    BARE_PUT("! Chatting server shutdown !\n");
}

int main(void) {
    /* SA_RESTART, as the server: a line being written finishes. msgrcv is
     * never restarted, so SIGINT ends the wait and the server. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Shutdown;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, NULL);

    /* The server's probes: is there a directory, is there still none. */
    shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL);
    int pid = getpid();
    shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL);
    int shm_id = shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_CREAT | 0600);
    struct BareDir* dir = shm_id < 0 ? NULL : (struct BareDir*)shmat(shm_id, NULL, 0);
    if (dir == NULL || dir == (void*)-1) {
        BARE_PUT("Error: failed to create shared memory\n");
        return 0;
    }
    memset(dir, 0, BARE_SHM_SIZE);
    struct BareDir record;
    record.server_pid = pid;
    record.msq_id = msgget(BARE_MSQ_KEY, IPC_CREAT | 0600);
    BareFillSlot(&record.proc1, -1, "");
    BareFillSlot(&record.proc2, -1, "");
    memcpy(dir, &record, sizeof record);
    shmdt(dir);
    if (BareSelectMsqId() == -1) {
        BARE_PUT("Error: failed to create message queue\n");
    } else {
        BARE_PUT("! Chatting server started !\n");
    }

    char names[4][NAME_SIZE];
    memset(names, 0, sizeof names);
    int count = 0;
    struct BareMsg msg;
    char buffer[700];
    for (;;) {
        memset(&msg, 0, sizeof msg);
        if (BareReceive(BareSelectMsqId(), &msg) == -1) return 0;
        struct BareText line = {0, sizeof buffer, buffer};
        if (msg.status == 1) {
            if (count < 3) ++count;
            size_t n = strnlen(msg.sender, sizeof msg.sender);
            if (n > NAME_SIZE - 1) n = NAME_SIZE - 1;
            memcpy(names[count], msg.sender, n);
            memset(names[count] + n, 0, NAME_SIZE - n);
            BARE_APPEND(&line, "# [");
            BareAppendVisible(&line, names[count], n);
            BARE_APPEND(&line, "] has entered. #\n");
            if (count == 2) {
                BARE_APPEND(&line, "# [");
                BareAppendVisible(&line, names[1], strnlen(names[1], NAME_SIZE));
                BARE_APPEND(&line, "] & [");
                BareAppendVisible(&line, names[2], strnlen(names[2], NAME_SIZE));
                BARE_APPEND(&line, "] enjoy chatting\n");
            }
        } else if (msg.status == -1) {
            BARE_APPEND(&line, "# [");
            BareAppendVisible(&line, msg.sender, strnlen(msg.sender, sizeof msg.sender));
            BARE_APPEND(&line, "] Disconnect... #\n");
            if (count >= 0) {
                memset(names[count], 0, NAME_SIZE);
                --count;
            }
        }
        if (line.size > 0) BarePut(line.text, line.size);
    }
}
