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

// Waits for the first record on the queue msq_id, whatever its message type,
// and receives it into msg with the body size MSQ_BODY_SIZE and no flags: the
// number of body bytes received, or -1 when the receive failed (a signal, the
// queue removed, an id that names no queue). msg is left as it was on failure;
// a record shorter than a chat body leaves zeros in msg past its end.
//
// A record whose body is longer than a ChatMsg's fails such a receive with
// E2BIG and stays at the head of the queue, where it would fail every receive
// of every process for as long as the queue lives. Such a record is taken off
// and dropped without output, and the wait goes on.
//
// With a wakeup, the receive is -1 with EINTR once wakeup.woken is set, before
// or during the wait; msg is zero-filled first, so that a record taken in the
// instant before a wake is kept whole.
ssize_t ReceiveChat(int msq_id, ChatMsg& msg, Wakeup* wakeup = nullptr);
