/*
 * Wraps the System V queue calls: create, find, send and drop go by MSQ_KEY, while the ownership
 * and size queries take an id from the caller.
 */
#include "ipc_msq.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

int MsqCreate() {
    const int msq_id = msgget(MSQ_KEY, IPC_CREAT | MSQ_MODE);
    return msq_id < 0 ? -1 : msq_id;
}

int MsqIsExist() {
    // IPC_EXCL without IPC_CREAT is a plain lookup: it never creates.
    return msgget(MSQ_KEY, IPC_EXCL) >= 0 ? 1 : 0;
}

int MsqFind() {
    // No permission bits asked for: the look-up succeeds for any queue.
    const int msq_id = msgget(MSQ_KEY, 0);
    return msq_id < 0 ? -1 : msq_id;
}

int MsqDrop() {
    // If MsqCreate fails, msgctl gets -1 as the id and fails too, so the result is -1.
    return msgctl(MsqCreate(), IPC_RMID, nullptr) == 0 ? 0 : -1;
}

int MsqSend(const MsqRecord* record) {
    const int msq_id = MsqCreate();
    if (!MsqIsExist()) return -1;
    // With IPC_NOWAIT a full queue fails at once instead of blocking the sender.
    return msgsnd(msq_id, record, MSQ_BODY_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

int MsqIsOwn(int msq_id) {
    msqid_ds info{};
    if (msgctl(msq_id, IPC_STAT, &info) != 0) return errno == EACCES ? 0 : -1;
    const uid_t user = geteuid();
    return info.msg_perm.uid == user && info.msg_perm.cuid == user ? 1 : 0;
}

int MsqBytes(int msq_id) {
    msqid_ds info{};
    if (msgctl(msq_id, IPC_STAT, &info) != 0) return -1;
    // Clamped before the narrowing cast: 3000000000 does not fit an int and comes back as
    // 2147483647.
    return info.msg_qbytes > INT_MAX ? INT_MAX : static_cast<int>(info.msg_qbytes);
}
