#include "chatsend.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"

void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status) {
    ChatMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msgtype = type;
    msg.status = status;
    CopyField(msg.sender, sender);
    CopyField(msg.text, text);
    for (int copy = 0; copy < 3; ++copy) msgsnd(SelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}
