// The records that the pieces of a client share: the page its two processes
// share, and what the sender process keeps.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "chatsend.h"

// What the two processes of one client share: a page mapped shared and
// anonymous before the fork, theirs alone.
struct ClientShared {
    // Raised by the sender when its goodbye begins: from then on the
    // receiver hides every disconnect notice, which is its own client's.
    std::atomic<std::int32_t> leaving;
    // 1 once the sender is registered; until then the receiver takes
    // nothing, since no sender counts it yet. A futex word.
    std::atomic<std::int32_t> registered;
    // 1 once the sender's start line and first prompt are out, or its
    // goodbye has begun; until then the receiver holds what it takes.
    std::atomic<std::int32_t> started;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared between processes");
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "a futex word");
static_assert(sizeof(ClientShared) == 12);
static_assert(offsetof(ClientShared, leaving) == 0);
static_assert(offsetof(ClientShared, registered) == 4);
static_assert(offsetof(ClientShared, started) == 8);

// The sender process: its page shared with the receiver, its receiver, and
// what it keeps from one record to the next.
struct Client {
    const char* user_id;
    ClientShared* shared;
    pid_t receiver;  // -1 none
    ChatSender sender;
};

// SIGINT, SIGTERM, SIGHUP and SIGCHLD: held in the sender's main flow, let
// in while it waits for input and between records.
inline sigset_t WatchedSignals() {
    sigset_t set = LeavingSignals();
    sigaddset(&set, SIGCHLD);
    return set;
}
