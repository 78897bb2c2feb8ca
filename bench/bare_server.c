/* The bare server: makes the directory and the queue under its own keys,
 * receives with a fresh look-up before every receive, prints arrivals and
 * departures, and removes both objects on SIGINT. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bare_chat.h"

static void Put(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

/* Removes the queue and the directory; system calls and write(2) only. */
static void Shutdown(int signal_number) {
    (void)signal_number;
    msgctl(msgget(BARE_MSQ_KEY, IPC_CREAT | 0600), IPC_RMID, NULL);
    shmctl(shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL), IPC_RMID, NULL);
    Put("! Chatting server shutdown !\n");
}

int main(void) {
    /* No SA_RESTART is needed: msgrcv is never restarted, so SIGINT ends the
     * wait and the server. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Shutdown;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);

    int shm_id = shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_CREAT | 0600);
    struct BareDir* dir = shm_id < 0 ? NULL : (struct BareDir*)shmat(shm_id, NULL, 0);
    if (dir == NULL || dir == (void*)-1) {
        Put("Error: failed to create shared memory\n");
        return 0;
    }
    memset(dir, 0, BARE_SHM_SIZE);
    dir->server_pid = getpid();
    dir->msq_id = msgget(BARE_MSQ_KEY, IPC_CREAT | 0600);
    BareFillSlot(&dir->proc1, -1, "");
    BareFillSlot(&dir->proc2, -1, "");
    shmdt(dir);
    Put("! Chatting server started !\n");

    struct BareMsg msg;
    char line[256];
    for (;;) {
        memset(&msg, 0, sizeof msg);
        if (msgrcv(BareSelectMsqId(), &msg, BARE_BODY_SIZE, 0, 0) == -1) return 0;
        msg.sender[sizeof msg.sender - 1] = '\0';
        if (msg.status == 1) {
            snprintf(line, sizeof line, "# [%s] has entered. #\n", msg.sender);
            Put(line);
        } else if (msg.status == -1) {
            snprintf(line, sizeof line, "# [%s] Disconnect... #\n", msg.sender);
            Put(line);
        }
    }
}
