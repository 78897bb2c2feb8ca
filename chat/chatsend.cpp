#include "chatsend.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"

void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status) {
    // Filled once, each byte written once: the fields zero-filled past their
    // text by CopyField. The three copies go from this one record.
    ChatMsg msg;
    msg.msgtype = type;
    msg.status = status;
    std::memset(msg.reserved, 0, sizeof msg.reserved);
    CopyField(msg.sender, sender);
    CopyField(msg.text, text);
    for (int copy = 0; copy < 3; ++copy) msgsnd(SelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}
