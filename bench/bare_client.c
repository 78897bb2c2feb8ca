/* The bare client: a sender that registers, announces itself and sends every
 * word as three copies, and a receiver (its child) that shows the other
 * user's records through stdio; the same system calls as the client. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bare_chat.h"

static void Put(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

static void Receive(const char* user_id) {
    int msq_id = BareSelectMsqId();
    struct BareMsg msg;
    memset(&msg, 0, sizeof msg);
    for (;;) {
        if (msgrcv(msq_id, &msg, BARE_BODY_SIZE, 0, 0) == -1) {
            printf("error : msgrcv error [msg_id %d, %p]\n", msq_id, (void*)&msq_id);
            exit(0);
        }
        msg.sender[sizeof msg.sender - 1] = '\0';
        msg.text[sizeof msg.text - 1] = '\0';
        if (strcmp(msg.sender, user_id) == 0) continue;
        if (msg.status == -1) {
            char other[11] = "UNKNOWN";
            struct BareDir* dir = BareAttach();
            if (dir != NULL) {
                if (strncmp(dir->proc1.p_name, user_id, 11) == 0) memcpy(other, dir->proc2.p_name, 11);
                else if (strncmp(dir->proc2.p_name, user_id, 11) == 0) memcpy(other, dir->proc1.p_name, 11);
                other[10] = '\0';
                shmdt(dir);
            }
            printf("\n[%s] Disconnect.\n", other);
        } else if (msg.status == 1) {
            printf("\n[%s] entered.\n", msg.sender);
            printf("\nCHAT> ");
        } else {
            printf("\n[%s]: %s\n", msg.sender, msg.text);
            printf("\nCHAT> ");
        }
        fflush(stdout);
    }
}

/* The disconnect notice, a second's pause, the slot freed; system calls only. */
static void Shutdown(int signal_number) {
    (void)signal_number;
    BareSend("STRANGER", "exit", -1);
    struct timespec second = {1, 0};
    while (nanosleep(&second, &second) == -1 && errno == EINTR) {
    }
    struct BareDir* dir = BareAttach();
    if (dir == NULL) return;
    int pid = getpid();
    if (dir->proc1.p_id == pid) BareFillSlot(&dir->proc1, -1, "");
    else if (dir->proc2.p_id == pid) BareFillSlot(&dir->proc2, -1, "");
    shmdt(dir);
}

static int Register(const char* user_id) {
    struct BareDir* dir = BareAttach();
    if (dir == NULL) return -1;
    int result = 1;
    if (strncmp(dir->proc1.p_name, user_id, 11) == 0 || strncmp(dir->proc2.p_name, user_id, 11) == 0) result = 0;
    else if (dir->proc1.p_id == -1) BareFillSlot(&dir->proc1, getpid(), user_id);
    else if (dir->proc2.p_id == -1) BareFillSlot(&dir->proc2, getpid(), user_id);
    else result = -1;
    shmdt(dir);
    return result;
}

/* The next word of standard input into word (at most 259 bytes); 0 at the
 * end of input. */
static char input[4096];
static size_t input_start, input_end;
static size_t ReadWord(char* word) {
    size_t length = 0;
    for (;;) {
        if (input_start == input_end) {
            ssize_t got = read(STDIN_FILENO, input, sizeof input);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            input_start = 0;
            input_end = (size_t)got;
        }
        char c = input[input_start];
        int space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
        if (space && length > 0) break;
        ++input_start;
        if (!space) word[length++] = c;
        if (length == 259) break;
    }
    word[length] = '\0';
    return length;
}

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) > 10) {
        Put("argument mismatch\n");
        return -1;
    }
    const char* user_id = argv[1];
    pid_t receiver = fork();
    if (receiver == 0) Receive(user_id);

    /* SA_RESTART: a read that the signal interrupts goes on afterwards. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Shutdown;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    if (Register(user_id) != 1 || msgget(BARE_MSQ_KEY, IPC_EXCL) < 0) {
        Put("The process can not be executed.\nError\n");
        kill(receiver, SIGINT);
        return 0;
    }
    BareSend(user_id, "startup", 1);
    Put("  ! Chatting client started !\n");

    char word[260];
    for (;;) {
        Put("CHAT> ");
        if (ReadWord(word) == 0 || strcmp(word, "exit") == 0) break;
        BareSend(user_id, word, 0);
    }
    kill(receiver, SIGINT);
    Shutdown(0);
    return 0;
}
