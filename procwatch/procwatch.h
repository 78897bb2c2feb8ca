// What a process may see of the chat's others in /proc (docs/design.md, What
// relies on `/proc`). Every function is async-signal-safe (open, pread, close,
// kill, memory functions) and allocates nothing.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// One /proc entry of one process; it may stay open from look to look, as every
// read is at offset 0. Once the process has gone its reads fail, even if its
// pid is reused.
struct ProcEntry {
    std::int32_t pid;  // the process it was opened for; 0 when none
    std::int32_t fd;   // -1 when not open, or it could not be opened
};

constexpr ProcEntry PROC_ENTRY_CLOSED{0, -1};

// Opens entry for /proc/PID/name of pid; the slow part of ProcOpen.
bool ProcReopen(ProcEntry& entry, pid_t pid, const char* name);

// Points entry at /proc/PID/name ("wchan" or "stat") of pid, opening it when
// it names another process or is closed. true when it is open. Inline, as
// the reads below: a sender makes four of them for every record.
inline bool ProcOpen(ProcEntry& entry, pid_t pid, const char* name) {
    return (entry.pid == pid && entry.fd >= 0) || ProcReopen(entry, pid, name);
}

void ProcClose(ProcEntry& entry);

// A read of an entry that is not open: -1, with errno ESRCH when no process
// has the pid any more, else EBADF.
ssize_t ProcReadClosed(const ProcEntry& entry);

// Reads what entry holds now, up to size bytes, from its start: the count
// read, or -1 with errno set when it cannot be read (ESRCH: the process has
// gone).
inline ssize_t ProcRead(const ProcEntry& entry, char* text, std::size_t size) {
    if (entry.fd < 0) return ProcReadClosed(entry);
    ssize_t got;
    do {
        got = pread(entry.fd, text, size, 0);
    } while (got == -1 && errno == EINTR);
    return got;
}

// What a look at one process found.
enum ProcSeen : std::int32_t {
    PROC_UNREADABLE = -1,  // the entry cannot be opened or read for a living process
    PROC_GONE = 0,         // no such process any more, or a zombie
    PROC_SLEEPING = 1,     // state S: asleep in a wait that a signal ends
    PROC_STOPPED = 2,      // state T or t: stopped, or stopped while traced
    PROC_RUNNING = 3,      // any other state: running, runnable, or in an uninterruptible wait
};

// The scheduling state of a stat entry's process ("PID (COMM) S ..."): the
// letter after the last ')', as COMM (at most 15 bytes) may hold one. The first
// 32 bytes hold it (a pid has at most 7 digits); only numbers follow it.
inline ProcSeen ProcState(ProcEntry& stat) {
    char text[32];
    const ssize_t got = ProcRead(stat, text, sizeof text);
    if (got < 0) return errno == ESRCH || errno == ENOENT ? PROC_GONE : PROC_UNREADABLE;
    const char* after = static_cast<const char*>(memrchr(text, ')', static_cast<std::size_t>(got)));
    if (after == nullptr || after + 2 >= text + got || after[1] != ' ') return PROC_UNREADABLE;
    switch (after[2]) {
        case 'S': return PROC_SLEEPING;
        case 'T':
        case 't': return PROC_STOPPED;
        case 'Z':
        case 'X': return PROC_GONE;
        default: return PROC_RUNNING;
    }
}

// What the wait channel of a process (a wchan entry) says.
enum ProcChannel : std::int32_t {
    CHANNEL_UNREADABLE = -1,  // the entry cannot be opened or read for a living process
    CHANNEL_GONE = 0,         // no such process any more
    CHANNEL_RUNNING = 1,      // "0": running or runnable (or a zombie: its stat tells)
    CHANNEL_MSGRCV = 2,       // asleep in msgrcv, on the queue's list of waiting receivers
    CHANNEL_ELSEWHERE = 3,    // asleep or stopped anywhere else
};

// The wait channel of the process of a wchan entry (ProcOpen(entry, pid,
// "wchan")): the kernel function it sleeps in, or "0" while it runs.
// Compared as words: a sender reads three of them for every record.
inline ProcChannel ProcWaitChannel(ProcEntry& wchan) {
    char text[16];
    const ssize_t got = ProcRead(wchan, text, sizeof text);
    if (got < 0) return errno == ESRCH || errno == ENOENT ? CHANNEL_GONE : CHANNEL_UNREADABLE;
    if (got == 1 && text[0] == '0') return CHANNEL_RUNNING;
    std::uint64_t head;
    std::memcpy(&head, text, sizeof head);
    std::uint64_t msgrcv;
    std::memcpy(&msgrcv, "do_msgrcv", sizeof msgrcv);
    return got == 9 && head == msgrcv && text[8] == 'v' ? CHANNEL_MSGRCV : CHANNEL_ELSEWHERE;
}

// The first child of pid (from /proc/PID/task/PID/children), or 0 when it has
// none, -1 when the entry cannot be read.
pid_t ProcFirstChild(pid_t pid);

// ProcState of pid, its stat entry opened for this one read.
ProcSeen ProcStateOf(pid_t pid);

// Whether pid can no longer be a process of this account's chat: no process has
// it, it is a zombie, or it is another account's (kill gives EPERM). False for
// 0 and below, which kill would take for a process group.
bool ProcGone(pid_t pid);

// Whether pid holds signal sig blocked (the SigBlk line of
// /proc/PID/status, opened for this one read): 1 it does, 0 it does not, -1
// the entry cannot be read.
int ProcBlocks(pid_t pid, int sig);

// Whether pid has signal sig pending, its own or its process's (SigPnd,
// ShdPnd): 1 it has, 0 it has not, -1 the entry cannot be read.
int ProcPending(pid_t pid, int sig);
