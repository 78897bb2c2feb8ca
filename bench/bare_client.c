/* The bare client: a sender that registers, announces itself and sends every
 * word as three copies, and a receiver (its child) that shows the other
 * user's records, each in one write(2). */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bare_chat.h"

/* The name in the slot other than user_id's, or "UNKNOWN". */
static void OtherSender(const char* user_id, char other[11]) {
    /* This default stands when the directory can't be attached or neither slot holds user_id. The
       8 bytes include the NUL. If user_id is found but the other slot is free, other becomes an
       empty name instead. */
    memcpy(other, "UNKNOWN", 8);
    struct BareDir* dir = BareAttach();
    if (dir == NULL) return;
    size_t n = strnlen(user_id, 10);
    if (strnlen(dir->proc1.p_name, 11) == n && memcmp(dir->proc1.p_name, user_id, n) == 0)
        memcpy(other, dir->proc2.p_name, 11);
    else if (strnlen(dir->proc2.p_name, 11) == n && memcmp(dir->proc2.p_name, user_id, n) == 0)
        memcpy(other, dir->proc1.p_name, 11);
    shmdt(dir);
}

/* Runs in the child and never returns: it leaves by exit(0) when a receive fails, which also
   happens once the server removes the queue, or by a signal. The queue id is looked up once here,
   whereas BareSend looks it up for each copy. */
static void Receive(const char* user_id) {
    int msq_id = BareSelectMsqId();
    const size_t own_length = strlen(user_id);
    struct BareMsg msg;
    /* The error branch below prints msg, so it must hold defined bytes even if the very first
       receive fails. */
    memset(&msg, 0, sizeof msg);
    /* The longest line: both fields, four bytes for each of their bytes. */
    char buffer[9200];
    for (;;) {
        /* A fresh, empty line for each record over the same buffer. The two fields hold 160 + 2080
           = 2240 bytes, at most 8960 once escaped, which leaves 240 for the fixed text and
           numbers. */
        struct BareText line = {0, sizeof buffer, buffer};
        if (BareReceive(msq_id, &msg) == -1) {
            char first[128];
            int n = snprintf(first, sizeof first, "error : msgrcv error [msg_id %d, %p]\n", msq_id, (void*)&msq_id);
            BareAppend(&line, first, (size_t)n);
            n = snprintf(first, sizeof first, "errored buffer data : [%lld ", (long long)msg.msgtype);
            BareAppend(&line, first, (size_t)n);
            BareAppendVisible(&line, msg.sender, strnlen(msg.sender, sizeof msg.sender));
            BARE_APPEND(&line, " ");
            BareAppendVisible(&line, msg.text, strnlen(msg.text, sizeof msg.text));
            n = snprintf(first, sizeof first, " %d]\n", (int)msg.status);
            BareAppend(&line, first, (size_t)n);
            BarePut(line.text, line.size);
            exit(0);
        }
        size_t sender_length = strnlen(msg.sender, sizeof msg.sender);
        /* A queued record goes to one reader, so a copy of this user's own word can arrive here;
           it is taken off the queue and dropped. The lengths are compared first, so "al" does not
           pass for "alice". */
        if (sender_length == own_length && memcmp(msg.sender, user_id, own_length) == 0) continue;
        if (msg.status == -1) {
            char other[11];
            /* A disconnect notice carries the sender "STRANGER", so the name comes from the
               directory. Shutdown frees the slot a second after sending, which gives this look-up
               time to find it. */
            OtherSender(user_id, other);
            BARE_APPEND(&line, "\n[");
            BareAppendVisible(&line, other, strnlen(other, sizeof other));
            BARE_APPEND(&line, "] Disconnect.\n");
        } else if (msg.status == 1) {
            BARE_APPEND(&line, "\n[");
            BareAppendVisible(&line, msg.sender, sender_length);
            BARE_APPEND(&line, "] entered.\n\nCHAT> ");
        } else {
            BARE_APPEND(&line, "\n[");
            BareAppendVisible(&line, msg.sender, sender_length);
            BARE_APPEND(&line, "]: ");
            BareAppendVisible(&line, msg.text, strnlen(msg.text, sizeof msg.text));
            BARE_APPEND(&line, "\n\nCHAT> ");
        }
        BarePut(line.text, line.size);
    }
}

/* The disconnect notice, a whole second's pause, the slot freed; system
 * calls only. */
static void Shutdown(int signal_number) {
    (void)signal_number;
    /* As a signal handler this can run between a failed read and the test of errno in ReadWord, so
       errno is put back at the end. */
    int saved_errno = errno;
    BareSend("STRANGER", "exit", -1);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    /* The deadline is absolute, so an interrupted sleep resumes towards the same instant instead
       of starting a new second. clock_nanosleep returns its error number and does not set errno. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR) {
    }
    int pid = getpid();
    struct BareDir* dir = BareAttach();
    /* The slot is matched by process id, not by name, so a process frees only its own. Writing -1
       as p_id is what makes Register see the slot as free. */
    if (dir != NULL && dir->proc1.p_id == pid) BareFillSlot(&dir->proc1, -1, "");
    else if (dir != NULL && dir->proc2.p_id == pid) BareFillSlot(&dir->proc2, -1, "");
    else BARE_PUT("remove process info from shared memory failed\n");
    if (dir != NULL) shmdt(dir);
    errno = saved_errno;
}

/* Returns 1 when a slot was claimed, 0 when the name is taken, -1 when there is no directory or no
   free slot. Both names are checked before a slot is claimed. An empty user_id equals the empty
   name of a free slot, so it is refused too. */
static int Register(const char* user_id) {
    int pid = getpid();
    struct BareDir* dir = BareAttach();
    if (dir == NULL) return -1;
    size_t n = strnlen(user_id, 10);
    int result = 1;
    if ((strnlen(dir->proc1.p_name, 11) == n && memcmp(dir->proc1.p_name, user_id, n) == 0) ||
        (strnlen(dir->proc2.p_name, 11) == n && memcmp(dir->proc2.p_name, user_id, n) == 0))
        result = 0;
    else if (dir->proc1.p_id == -1) BareFillSlot(&dir->proc1, pid, user_id);
    else if (dir->proc2.p_id == -1) BareFillSlot(&dir->proc2, pid, user_id);
    else result = -1;
    shmdt(dir);
    return result;
}

/* The next word of standard input into word (at most 259 bytes, cut there);
 * 0 at the end of input. White space: blank, \t, \n, \v, \f, \r and NUL. */
static char input[4096];
/* What a read left over stays here between calls: "hello there\n" arrives in one read and yields
   two words. */
static size_t input_start, input_end;
static int input_over;
static size_t ReadWord(char* word) {
    size_t length = 0;
    for (;;) {
        if (input_start == input_end) {
            if (input_over) break;
            ssize_t got = read(STDIN_FILENO, input, sizeof input);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                input_over = 1;
                break;
            }
            input_start = 0;
            input_end = (size_t)got;
        }
        char c = input[input_start];
        int space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
        /* The space that ends a word is left in the buffer and skipped as leading space by the
           next call. */
        if (space && length > 0) break;
        ++input_start;
        if (!space) word[length++] = c;
        /* Leaves room for the NUL in the caller's 260 bytes. A run of 300 characters comes out as
           words of 259 and 41. */
        if (length == 259) break;
    }
    word[length] = '\0';
    return length;
}

/* Ends the receiver, stopped or not, and reaps it. */
static void EndReceiver(pid_t receiver) {
    /* A stopped process keeps SIGINT pending until SIGCONT wakes it; without the second signal the
       wait below would not end. A receiver that has already exited is simply reaped. */
    kill(receiver, SIGINT);
    kill(receiver, SIGCONT);
    while (waitpid(receiver, NULL, 0) < 0 && errno == EINTR) {
    }
}

int main(int argc, char** argv) {
    /* A slot's name field has 11 bytes: ten characters and the NUL. */
    if (argc != 2 || strlen(argv[1]) > 10) {
        BARE_PUT("argument mismatch\n");
        return -1;
    }
    const char* user_id = argv[1];
    /* Forked before the handlers are installed, so the receiver does not inherit Shutdown and
       SIGINT can end it. */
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
        BARE_PUT("The process can not be executed.\nError\n");
        EndReceiver(receiver);
        return 0;
    }
    BareSend(user_id, "startup", 1);
    BARE_PUT("  ! Chatting client started !\n");

    char word[260];
    for (;;) {
        BARE_PUT("CHAT> ");
        if (ReadWord(word) == 0 || strcmp(word, "exit") == 0) break;
        BareSend(user_id, word, 0);
    }
    /* The receiver goes first: its filter would not drop the "STRANGER" notice that Shutdown
       sends, so it could take copies meant for others and print them. */
    EndReceiver(receiver);
    Shutdown(0);
    return 0;
}
