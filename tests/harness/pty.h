// Drives a program on a pseudo-terminal of its own, as a person does from a shell: it runs as
// the terminal's foreground process group under a small session leader that plays the shell,
// outlives it (so its children are not hung up) and reaps all it leaves (their subreaper).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procs.h"

struct TerminalOptions {
    std::string cwd;                 // empty: the test's own
    std::vector<std::string> env;    // NAME=value entries added to the environment
    std::string stdin_file;          // non-empty: standard input comes from this file
    std::vector<long> failing_syscalls;  // these fail with EAGAIN in the program
    int uid = -1;                    // >= 0: the program runs under this user id and
    int gid = -1;                    // group id, without supplementary groups (needs root)
    // Started as a shell with job control starts "program &": in a process group of its own,
    // which is not the terminal's foreground; Resume brings it there, as "fg" does.
    bool background = false;
};

// Options under which every fork of the program fails (clone, clone3, fork,
// vfork), and with it the sanitizer's leak checker, which needs a thread: it
// is turned off.
TerminalOptions ForkFails();

class Terminal {
public:
    // Starts program with argv (argv[0] included) on a new terminal.
    Terminal(const std::string& program, std::vector<std::string> argv, TerminalOptions options = {});
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    pid_t Pid() const { return pid_; }

    // Types text as keys; "\r" is the Enter key.
    void Type(std::string_view text);
    void TypeLine(std::string_view line) { Type(std::string(line) + "\r"); }
    void Interrupt();  // the interrupt key
    void EndOfInput();  // Ctrl-D at the start of a line
    void Signal(int sig);  // to the program's process alone
    // Job control as a shell does it: Ctrl-Z, the terminal taken back once the program has
    // stopped (WaitSuspended), and "fg": handed back, the process group continued (Resume).
    // Only a stop by the terminal's SIGTSTP moves the terminal; a SIGSTOP does not.
    void Suspend();
    bool WaitSuspended(Clock::duration timeout = LONG_WAIT);
    void Resume();
    // Closes the terminal, as when its window is closed: the kernel hangs it up and signals the
    // session leader, which passes SIGHUP on to the program's process group as a shell does
    // (and SIGCONT after it when Ctrl-Z stopped the job); returns once it has. The program's
    // reads of the terminal end with the hangup. The session leader stays and goes on reaping,
    // so WaitExit and WaitAllGone still answer.
    void Hangup();

    // The terminal stops reading what the program writes, and reads again: once the
    // terminal's buffer is full (some 16 KiB), a writer waits in write(2) until it reads.
    void StopReading() { reading_ = false; }
    void ReadAgain() { reading_ = true; }

    // Everything the terminal has shown so far, with "\r\n" as "\n".
    std::string Screen();
    // Waits until text stands on the screen at least count times.
    bool WaitFor(std::string_view text, int count = 1, Clock::duration timeout = LONG_WAIT);
    // How often text stands on the screen, from its byte from on.
    int Count(std::string_view text, std::size_t from = 0);
    // Waits until everything written to the terminal so far stands on the
    // screen (a marker written after it is read back, and taken out again);
    // for cases that check that nothing more came.
    bool Settled(Clock::duration timeout = LONG_WAIT);

    // The program's exit status as a shell shows it (128 + signal when a
    // signal ended it), or nothing when it has not ended within timeout.
    std::optional<int> WaitExit(Clock::duration timeout = LONG_WAIT);
    // Waits until the program and every process it left behind have ended.
    bool WaitAllGone(Clock::duration timeout = LONG_WAIT);
    // What the program and its children wrote to standard error. What a test
    // read here it has looked at; any other text fails the test at the end.
    std::string Stderr();

private:
    void Pump(int timeout_ms);

    int master_ = -1;
    int events_ = -1;   // from the session leader: pid, exit status, all gone
    int stderr_ = -1;
    int control_ = -1;  // closing it releases the session leader
    pid_t leader_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    std::string stderr_text_;
    std::size_t stderr_read_ = 0;  // how much of stderr_text_ the test read
    std::string events_text_;
    bool hung_up_ = false;
    bool reading_ = true;
    std::size_t suspended_seen_ = 0;  // where the last stop reported ends
};
