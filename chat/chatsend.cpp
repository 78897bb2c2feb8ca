#include "chatsend.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <ctime>

#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"

namespace {

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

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

void PacedSendMsg(SendPace& pace, std::int32_t type, const char* sender, const char* text, std::int32_t status) {
    // The deadline is read afresh after every wake: a handler that ran in
    // between sent a record of its own, and the gap counts from that one.
    std::int64_t now = NowNs();
    for (std::int64_t due; now < (due = pace.last_sent_ns.load() + SEND_GAP_NS); now = NowNs()) {
        const timespec deadline{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);  // returns its error, errno kept
    }
    // Marked before the first copy, so that a handler that interrupts the
    // copies waits its gap after this record, not after the one before. The
    // copies take some 50 µs, well within the gap.
    pace.last_sent_ns.store(now);
    SendMsg(type, sender, text, status);
}
