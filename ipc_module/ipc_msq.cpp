#include "ipc_msq.h"

#include <sys/ipc.h>
#include <sys/msg.h>

int MsqCreate() {
    const int msq_id = msgget(MSQ_KEY, IPC_CREAT | MSQ_MODE);
    return msq_id < 0 ? -1 : msq_id;
}

int MsqIsExist() {
    // IPC_EXCL without IPC_CREAT is a plain lookup: it never creates.
    return msgget(MSQ_KEY, IPC_EXCL) >= 0 ? 1 : 0;
}

int MsqDrop() {
    return msgctl(MsqCreate(), IPC_RMID, nullptr) == 0 ? 0 : -1;
}

int MsqSend(const MsqRecord* record) {
    const int msq_id = MsqCreate();
    if (!MsqIsExist()) return -1;
    return msgsnd(msq_id, record, MSQ_BODY_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}
