/* The floor that the chat is measured against: the same records and the same
 * system calls as server and client, written as plain C without the modules,
 * on keys of their own so that they can run beside the real chat. Nothing
 * here is cached either: the queue id is read from the directory for every
 * copy sent and before every receive of the server. */
#ifndef BARE_CHAT_H
#define BARE_CHAT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#define BARE_SHM_KEY 655556
#define BARE_MSQ_KEY 655567
#define BARE_SHM_SIZE 41
#define BARE_BODY_SIZE 2248

struct BareSlot {
    int32_t p_id;
    char p_name[11];
    char alignment;
};

struct BareDir {
    int32_t server_pid;
    int32_t msq_id;
    struct BareSlot proc1;
    struct BareSlot proc2;
};

struct BareMsg {
    int64_t msgtype;
    int32_t status;
    char reserved[4];
    char sender[160];
    char text[2080];
};

_Static_assert(sizeof(struct BareSlot) == 16, "slot");
_Static_assert(offsetof(struct BareSlot, p_id) == 0, "p_id");
_Static_assert(offsetof(struct BareSlot, p_name) == 4, "p_name");
_Static_assert(offsetof(struct BareSlot, alignment) == 15, "alignment");
_Static_assert(sizeof(struct BareDir) == 40, "directory");
_Static_assert(offsetof(struct BareDir, server_pid) == 0, "server_pid");
_Static_assert(offsetof(struct BareDir, msq_id) == 4, "msq_id");
_Static_assert(offsetof(struct BareDir, proc1) == 8, "proc1");
_Static_assert(offsetof(struct BareDir, proc2) == 24, "proc2");
_Static_assert(sizeof(struct BareMsg) == 2256, "record");
_Static_assert(offsetof(struct BareMsg, msgtype) == 0, "msgtype");
_Static_assert(offsetof(struct BareMsg, status) == 8, "status");
_Static_assert(offsetof(struct BareMsg, reserved) == 12, "reserved");
_Static_assert(offsetof(struct BareMsg, sender) == 16, "sender");
_Static_assert(offsetof(struct BareMsg, text) == 176, "text");

static inline struct BareDir* BareAttach(void) {
    void* address = shmat(shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL), NULL, 0);
    return address == (void*)-1 ? NULL : (struct BareDir*)address;
}

/* The probe, the look-up, attach, read, detach. */
static inline int BareSelectMsqId(void) {
    if (shmget(BARE_SHM_KEY, BARE_SHM_SIZE, IPC_EXCL) < 0) return -1;
    struct BareDir* dir = BareAttach();
    if (dir == NULL) return -1;
    int msq_id = dir->msq_id;
    shmdt(dir);
    return msq_id;
}

static inline void BareFillSlot(struct BareSlot* slot, int pid, const char* name) {
    struct BareSlot info;
    memset(&info, 0, sizeof info);
    info.p_id = pid;
    strncpy(info.p_name, name, sizeof info.p_name - 1);
    *slot = info;
}

/* A zero-filled record, and three look-ups and sends. */
static inline void BareSend(const char* sender, const char* text, int status) {
    struct BareMsg msg;
    memset(&msg, 0, sizeof msg);
    msg.msgtype = 1;
    msg.status = status;
    strncpy(msg.sender, sender, sizeof msg.sender - 1);
    strncpy(msg.text, text, sizeof msg.text - 1);
    for (int copy = 0; copy < 3; ++copy) msgsnd(BareSelectMsqId(), &msg, BARE_BODY_SIZE, IPC_NOWAIT);
}

#endif
