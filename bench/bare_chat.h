/* The floor the chat is measured against: the chat's records in plain C on
 * keys of their own, the first, unpaced design (three copies at once, each
 * after a fresh look-up of the queue id); no stdio, no allocation. */
#ifndef BARE_CHAT_H
#define BARE_CHAT_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

/* Keys of their own; a build with the chat's keys is a peer of the chat. */
#ifndef BARE_SHM_KEY
#define BARE_SHM_KEY 655556
#endif
#ifndef BARE_MSQ_KEY
#define BARE_MSQ_KEY 655567
#endif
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

/* Copies text into a field of size bytes, cut to size - 1, and zero-fills
 * the rest: every byte written once. */
static inline void BareCopyField(char* field, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n > size - 1) n = size - 1;
    memcpy(field, text, n);
    memset(field + n, 0, size - n);
}

static inline void BareFillSlot(struct BareSlot* slot, int pid, const char* name) {
    struct BareSlot info;
    info.p_id = pid;
    BareCopyField(info.p_name, sizeof info.p_name, name);
    info.alignment = 0;
    *slot = info;
}

/* One record, filled once, and three look-ups and sends. */
static inline void BareSend(const char* sender, const char* text, int status) {
    struct BareMsg msg;
    msg.msgtype = 1;
    msg.status = status;
    memset(msg.reserved, 0, sizeof msg.reserved);
    BareCopyField(msg.sender, sizeof msg.sender, sender);
    BareCopyField(msg.text, sizeof msg.text, text);
    for (int copy = 0; copy < 3; ++copy) msgsnd(BareSelectMsqId(), &msg, BARE_BODY_SIZE, IPC_NOWAIT);
}

/* The next record of any type; -1 when the receive failed. A short record
 * reads as zeros past its end. */
static inline ssize_t BareReceive(int msq_id, struct BareMsg* msg) {
    ssize_t got = msgrcv(msq_id, msg, BARE_BODY_SIZE, 0, 0);
    if (got >= 0) memset((char*)msg + sizeof msg->msgtype + got, 0, BARE_BODY_SIZE - (size_t)got);
    return got;
}

/* ---- Screen text ---------------------------------------------------------- */

/* The text of one write(2), bounded: what does not fit is cut. */
struct BareText {
    size_t size;
    size_t room;
    char* text;
};

static inline void BareAppend(struct BareText* out, const char* text, size_t n) {
    size_t left = out->room - out->size;
    if (n > left) n = left;
    memcpy(out->text + out->size, text, n);
    out->size += n;
}
#define BARE_APPEND(out, literal) BareAppend((out), (literal), sizeof(literal) - 1)

/* The length of the valid UTF-8 sequence at bytes[at], or 0. */
static inline size_t BareUtf8Length(const unsigned char* bytes, size_t n, size_t at) {
    unsigned char lead = bytes[at], low = 0x80, high = 0xBF;
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n - at < length) return 0;
    if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((bytes[at + i] & 0xC0) != 0x80) return 0;
    return length;
}

/* Appends the visible form of n bytes: C0 controls and DEL as "^X", C1
 * controls and bytes that are not UTF-8 as "\xHH", cut between pieces. */
static inline void BareAppendVisible(struct BareText* out, const char* text, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = (const unsigned char*)text;
    char* to = out->text;
    size_t made = out->size, room = out->room, at = 0;
    while (at < n) {
        unsigned char byte = bytes[at];
        if (byte >= 0x20 && byte < 0x7F) {
            if (made == room) break;
            to[made++] = (char)byte;
            ++at;
        } else if (byte < 0x80) {
            if (room - made < 2) break;
            to[made++] = '^';
            to[made++] = (char)(byte ^ 0x40);
            ++at;
        } else {
            size_t length = BareUtf8Length(bytes, n, at), escaped = 0;
            if (length == 0) escaped = 1;
            else if (length == 2 && byte == 0xC2 && bytes[at + 1] < 0xA0) escaped = 2;
            if (escaped > 0) {
                if (room - made < 4 * escaped) break;
                for (size_t i = 0; i < escaped; ++i, made += 4) {
                    to[made] = '\\';
                    to[made + 1] = 'x';
                    to[made + 2] = digits[bytes[at + i] >> 4];
                    to[made + 3] = digits[bytes[at + i] & 0x0F];
                }
                at += escaped;
            } else {
                if (room - made < length) break;
                memcpy(to + made, bytes + at, length);
                made += length;
                at += length;
            }
        }
    }
    out->size = made;
}

/* Writes all of text to standard output. */
static inline void BarePut(const char* text, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t wrote = write(STDOUT_FILENO, text + done, n - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += (size_t)wrote;
    }
}
#define BARE_PUT(literal) BarePut((literal), sizeof(literal) - 1)

#endif
