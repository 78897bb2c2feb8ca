// What the kernel says about processes, for tests that must know whether a
// process waits in a receive, is stopped, or is gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A default long enough for a loaded machine with two cores: waits end as soon
// as what they wait for happens, so only a failing test waits this long.
constexpr auto LONG_WAIT = 20s;

// Polls condition every couple of milliseconds until it holds; false when
// timeout passes first.
template <typename Condition>
bool WaitUntil(Condition condition, Clock::duration timeout = LONG_WAIT) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z', ...), or 0 when the
// process does not exist.
char ProcessState(pid_t pid);
bool Exists(pid_t pid);  // a zombie counts as gone
std::vector<pid_t> ChildrenOf(pid_t pid);

// The system call that pid sleeps in, or -1 when it is not asleep in one.
// pid may name a thread: its task id.
long SleepingIn(pid_t pid);

// The task id of a thread of pid other than its first (the client's
// receiver has one, its job thread), waited for; -1 when none came.
pid_t WaitOtherThread(pid_t pid, Clock::duration timeout = LONG_WAIT);

// Whether pid holds sig blocked, or has it pending (from /proc/PID/status).
bool Blocks(pid_t pid, int sig);
bool Pending(pid_t pid, int sig);

// A field of /proc/PID/status ("VmRSS", ...) as its text; empty when none.
std::string StatusField(pid_t pid, const std::string& name);

// True when pid's standard input holds something that no one has read yet: a typed line
// (the terminal's input queue; what the terminal has not yet handed to it is put there
// first), bytes in a pipe, a file short of its end.
bool InputUnread(pid_t pid);

// True when pid waits for input: nothing is left unread on its standard input, and then it
// sleeps in read, or in ppoll (the chat's sender waits so, with its leaving signals let in).
// Looked at in that order, so that a process that has read a typed line and is still busy
// with it does not count: a sender that waits so has sent every copy of every word typed.
bool WaitsForInput(pid_t pid);

// True when pid sleeps in msgrcv: then it is on the queue's list of waiting
// receivers, and a record sent now may be handed to it.
bool BlockedInMsgrcv(pid_t pid);

// Wait until the condition holds for pid; false on timeout.
bool WaitBlockedInMsgrcv(pid_t pid, Clock::duration timeout = LONG_WAIT);
bool WaitStopped(pid_t pid, Clock::duration timeout = LONG_WAIT);
bool WaitGone(pid_t pid, Clock::duration timeout = LONG_WAIT);
// Waits until pid has exactly one child and returns it, or -1.
pid_t WaitOnlyChild(pid_t pid, Clock::duration timeout = LONG_WAIT);

// SIGSTOP, and wait until the process is stopped (it then takes no record).
bool StopProcess(pid_t pid);
bool ContinueProcess(pid_t pid);

// The pid of a child that has ended and been reaped: no process holds it
// (until the system hands it out again, which takes a full turn of the pid
// space), or -1 when no child could be made.
pid_t ReapedPid();
