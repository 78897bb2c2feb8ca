#include "chatrecv.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A receive buffer one byte wider than a chat body: a record that fills the
// extra byte is longer than any chat record.
struct WideRecord {
    std::int64_t msgtype;
    char body[MSQ_BODY_SIZE + 1];
};
static_assert(offsetof(WideRecord, msgtype) == 0);
static_assert(offsetof(WideRecord, body) == sizeof(std::int64_t));
static_assert(sizeof(WideRecord) == sizeof(ChatMsg) + 8);

// A record shorter than a chat body reads as zeros past its end, not as what
// the buffer held before.
ssize_t ZeroTail(ChatMsg& msg, ssize_t got) {
    char* const body = reinterpret_cast<char*>(&msg) + sizeof msg.msgtype;
    std::memset(body + got, 0, MSQ_BODY_SIZE - static_cast<std::size_t>(got));
    return got;
}

// The blocking msgrcv, armed: a wake at any instant from the test of woken
// on ends it. msgrcv has written a record whole before it returns, so a
// non-zero msgtype after a wake is a record taken.
ssize_t ArmedReceive(Wakeup& wakeup, int msq_id, ChatMsg& msg) {
    std::memset(&msg, 0, sizeof msg);
    if (sigsetjmp(wakeup.wait, 1) != 0) {
        if (msg.msgtype != 0) return MSQ_BODY_SIZE;
        errno = EINTR;
        return -1;
    }
    wakeup.armed = 1;
    ssize_t got = -1;
    errno = EINTR;
    if (!wakeup.woken) got = msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, 0);
    wakeup.armed = 0;
    return got;
}

}  // namespace

ssize_t ReceiveChat(int msq_id, ChatMsg& msg, Wakeup* wakeup) {
    for (;;) {
        const ssize_t got =
            wakeup != nullptr ? ArmedReceive(*wakeup, msq_id, msg) : msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, 0);
        if (got >= 0) return ZeroTail(msg, got);
        if (errno != E2BIG) return got;
        // A longer record at the queue's head fails every receive. Take the
        // head, cut (another receiver, failed too, may have taken it already):
        // drop it only when longer than a chat body, else receive it as usual.
        WideRecord wide;
        const ssize_t took = msgrcv(msq_id, &wide, sizeof wide.body, 0, IPC_NOWAIT | MSG_NOERROR);
        if (took >= 0 && static_cast<std::size_t>(took) <= MSQ_BODY_SIZE) {
            std::memcpy(&msg, &wide, sizeof wide.msgtype + static_cast<std::size_t>(took));
            return ZeroTail(msg, took);
        }
        // Dropped, or nothing left to take (ENOMSG); any other failure comes
        // back from the next receive.
    }
}
