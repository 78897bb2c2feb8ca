// What a sender may see of the chat's other processes, from Linux's /proc:
// whether a process sleeps in msgrcv (/proc/PID/wchan), its scheduling state
// (/proc/PID/stat) and its first child (/proc/PID/task/PID/children). These
// three are readable for every process of one's own account, also where
// ptrace is restricted to descendants (Yama's ptrace_scope 1); syscall, which
// is not, is never read. The pids are those of the reader's pid namespace:
// every process of one chat runs in one.
//
// An entry stays open from one look to the next and is read again at offset
// 0 (pread): an open after an idle pause costs hundreds of microseconds. An
// entry keeps naming the process it was opened for; once that process has
// gone, its reads fail, also when its pid has been given to a new process.
//
// Every function is async-signal-safe (open, pread, close) and allocates
// nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// One open /proc entry of one process.
struct ProcEntry {
    std::int32_t pid;  // the process it was opened for; 0 when none
    std::int32_t fd;   // -1 when not open, or it could not be opened
};
static_assert(sizeof(ProcEntry) == 8);
static_assert(offsetof(ProcEntry, pid) == 0);
static_assert(offsetof(ProcEntry, fd) == 4);

// A closed entry.
constexpr ProcEntry PROC_ENTRY_CLOSED{0, -1};

// Points entry at /proc/PID/name ("wchan" or "stat") of pid, opening it when
// it names another process or is closed. true when it is open.
bool ProcOpen(ProcEntry& entry, pid_t pid, const char* name);

// Closes entry.
void ProcClose(ProcEntry& entry);

// What a look at one process found.
enum ProcSeen : std::int32_t {
    PROC_UNREADABLE = -1,  // the entry cannot be opened or read for a living process
    PROC_GONE = 0,         // no such process any more, or a zombie
    PROC_SLEEPING = 1,     // state S: asleep in a wait that a signal ends
    PROC_STOPPED = 2,      // state T or t: stopped, or stopped while traced
    PROC_RUNNING = 3,      // any other state: running, runnable, or in an uninterruptible wait
};

// The scheduling state of the process of a stat entry (ProcOpen(entry, pid,
// "stat")).
ProcSeen ProcState(ProcEntry& stat);

// Whether the process of a wchan entry sleeps in msgrcv (its wait channel is
// do_msgrcv): 1 yes, 0 no (running, or asleep elsewhere), -1 unreadable.
// A process that sleeps there is on the queue's list of waiting receivers.
int ProcInMsgrcv(ProcEntry& wchan);

// The first child of pid (from /proc/PID/task/PID/children), or 0 when it has
// none, -1 when the entry cannot be read.
pid_t ProcFirstChild(pid_t pid);
