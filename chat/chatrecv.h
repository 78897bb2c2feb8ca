// Receiving a chat record: the receive discipline of the server and of a
// client's receiver.
#pragma once

#include <sys/types.h>

#include <csetjmp>
#include <csignal>

#include "ipc_msq.h"

// Ends a blocking receive when a signal comes, also in the instant before
// msgrcv begins to wait: msgrcv has no form that opens the signal mask for
// the wait alone, as ppoll does. The handler calls WakeReceive.
struct Wakeup {
    sigjmp_buf wait;                  // where an armed wait resumes when woken
    volatile std::sig_atomic_t armed; // a ReceiveChat waits under this wakeup
    volatile std::sig_atomic_t woken; // set by WakeReceive; the caller clears it
};

// For a signal handler: records the wake, and leaves the armed wait, if any,
// by a jump back into ReceiveChat (it does nothing else).
inline void WakeReceive(Wakeup& wakeup) {
    wakeup.woken = 1;
    if (wakeup.armed) {
        wakeup.armed = 0;
        siglongjmp(wakeup.wait, 1);
    }
}

// Waits for the first record of any type on msq_id and receives it into msg,
// zeros past a short one: its body bytes, or -1 (with a wakeup: EINTR once
// woken). A record too long for msg is dropped, and the wait goes on.
ssize_t ReceiveChat(int msq_id, ChatMsg& msg, Wakeup* wakeup = nullptr);
