#include "pty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "retry.h"
#include "syscall_fault.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

void WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = RetryOnEintr([&] { return write(fd, p, size); });
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Report(int fd, const std::string& event) {
    WriteAll(fd, event.data(), event.size());
}

// The program, for the leader's handlers, and whether the terminal's Ctrl-Z
// stopped it (the main flow sets it at the stop, clears it when it runs again).
pid_t led_program = -1;
volatile sig_atomic_t led_program_stopped = 0;

// "fg", as a shell does it: the terminal handed back to the program's
// process group, then SIGCONT to it. Async-signal-safe.
void BringToForeground(int) {
    if (led_program <= 0) return;
    tcsetpgrp(STDIN_FILENO, led_program);
    led_program_stopped = 0;
    kill(-led_program, SIGCONT);
}

// The terminal hung up (its master closed), which the kernel tells the session
// leader alone: as a shell does, SIGHUP to the job, and SIGCONT after it to a
// job that Ctrl-Z stopped, so that it acts on it; then reported (H), so that
// the test knows the job's SIGHUP is sent. Async-signal-safe.
void PassOnHangup(int) {
    if (led_program <= 0) return;
    kill(-led_program, SIGHUP);
    if (led_program_stopped != 0) kill(-led_program, SIGCONT);
    WriteAll(3, "H\n", 2);
}

// The session leader, in the forked child: fds 0 slave, 3 events, 4 control,
// 5 stderr pipe. Never returns.
[[noreturn]] void LeadSession(const std::string& program, const std::vector<std::string>& argv,
                              const TerminalOptions& options) {
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Like an interactive shell: the leader ignores the keys and may take the
    // terminal back.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    // The hangup of the terminal would end the leader, and with it the
    // reports; it is passed on (PassOnHangup) once the program runs.
    signal(SIGHUP, SIG_IGN);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The options' entries, then the inherited ones that they do not replace.
    std::vector<std::string> env_strings = options.env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& own : options.env) replaced = replaced || own.compare(0, name.size(), name) == 0;
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (!options.background) tcsetpgrp(STDIN_FILENO, getpid());
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.stdin_file.empty()) {
            const int in = open(options.stdin_file.c_str(), O_RDONLY);
            if (in < 0) _exit(126);
            dup2(in, STDIN_FILENO);
            close(in);
        }
        dup2(5, STDERR_FILENO);
        close_range(3, ~0U, 0);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0))
            _exit(126);
        if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
        for (long number : options.failing_syscalls)
            if (!FailSyscalls({number}, EAGAIN)) _exit(126);
        execve(program.c_str(), args.data(), env.data());
        _exit(127);
    }
    close(5);
    if (child < 0) {
        Report(3, "A\n");
        _exit(1);
    }
    setpgid(child, child);
    if (!options.background) tcsetpgrp(STDIN_FILENO, child);
    led_program = child;
    // Each handler holds the other off, so that the stop flag and the
    // terminal's foreground change under one at a time. SA_RESTART: the
    // leader's waits go on after them.
    struct sigaction job {};
    sigemptyset(&job.sa_mask);
    sigaddset(&job.sa_mask, SIGUSR1);
    sigaddset(&job.sa_mask, SIGHUP);
    job.sa_flags = SA_RESTART;
    job.sa_handler = BringToForeground;
    sigaction(SIGUSR1, &job, nullptr);
    job.sa_handler = PassOnHangup;
    sigaction(SIGHUP, &job, nullptr);
    Report(3, "P" + std::to_string(child) + "\n");
    for (;;) {
        int status = 0;
        const pid_t ended = RetryOnEintr([&] { return waitpid(-1, &status, WUNTRACED | WCONTINUED); });
        if (ended < 0) break;  // no child left
        if (ended != child) continue;
        if (WIFSTOPPED(status)) {
            // Stopped by the terminal (Ctrl-Z): the shell takes the terminal
            // back. A SIGSTOP that a test sends, or that stops the program
            // before a chosen call, leaves the terminal with the program.
            if (WSTOPSIG(status) == SIGTSTP) {
                led_program_stopped = 1;
                tcsetpgrp(STDIN_FILENO, getpgrp());
                Report(3, "S\n");
            }
        } else if (WIFCONTINUED(status)) {
            led_program_stopped = 0;
        } else {
            tcsetpgrp(STDIN_FILENO, getpgrp());
            Report(3, "E" + std::to_string(status) + "\n");
        }
    }
    Report(3, "A\n");
    // Until the test closes the control pipe.
    char byte;
    RetryOnEintr([&] { return read(4, &byte, 1); });
    _exit(0);
}

}  // namespace

TerminalOptions ForkFails() {
    TerminalOptions options;
    options.failing_syscalls = {SYS_clone, SYS_clone3};
#ifdef SYS_fork
    options.failing_syscalls.push_back(SYS_fork);
    options.failing_syscalls.push_back(SYS_vfork);
#endif
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return options;
}

Terminal::Terminal(const std::string& program, std::vector<std::string> argv, TerminalOptions options) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    const std::string slave_name = ptsname(master_);
    int events[2], control[2], err[2];
    if (pipe2(events, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes";
        return;
    }
    // A wide terminal, so that long lines are not wrapped into the screen text.
    const pid_t leader = fork();
    if (leader == 0) {
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(126);
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250;
        ioctl(slave, TIOCSWINSZ, &size);
        // Fixed descriptors for the leader: 0-2 the terminal, 3 events,
        // 4 control, 5 standard error of the program. Move them out of the
        // way first, then into place.
        const int ev = fcntl(events[1], F_DUPFD, 20), ct = fcntl(control[0], F_DUPFD, 20),
                  er = fcntl(err[1], F_DUPFD, 20), sl = fcntl(slave, F_DUPFD, 20);
        dup2(sl, 0);
        dup2(sl, 1);
        dup2(sl, 2);
        dup2(ev, 3);
        dup2(ct, 4);
        dup2(er, 5);
        close_range(6, ~0U, 0);
        setsid();
        LeadSession(program, argv, options);
    }
    close(events[1]);
    close(control[0]);
    close(err[1]);
    leader_ = leader;
    events_ = events[0];
    control_ = control[1];
    stderr_ = err[0];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(events_, F_SETFL, O_NONBLOCK);
    fcntl(stderr_, F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + LONG_WAIT;
    while (events_text_.find('\n') == std::string::npos && Clock::now() < deadline) Pump(50);
    if (events_text_.size() > 1 && events_text_[0] == 'P') pid_ = std::atoi(events_text_.c_str() + 1);
    if (pid_ <= 0) ADD_FAILURE() << "the program did not start: " << program;
}

Terminal::~Terminal() {
    // End whatever the program left running: every process of the session.
    if (pid_ > 0) kill(-pid_, SIGKILL);
    for (pid_t child : ChildrenOf(leader_)) kill(child, SIGKILL);
    if (control_ >= 0) close(control_);
    if (leader_ > 0) {
        WaitAllGone(5s);
        kill(leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
    }
    Pump(0);
    if (stderr_text_.size() > stderr_read_)
        ADD_FAILURE() << "standard error had text that the test did not read:\n" << stderr_text_.substr(stderr_read_);
    for (int fd : {master_, events_, stderr_})
        if (fd >= 0) close(fd);
}

void Terminal::Pump(int timeout_ms) {
    // A negative fd is left out of the poll.
    pollfd fds[3] = {{reading_ ? master_ : -1, POLLIN, 0}, {events_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (poll(fds, 3, timeout_ms) <= 0) return;
    char buf[4096];
    ssize_t n;
    if (!hung_up_ && reading_) {
        while ((n = read(master_, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r') screen_ += buf[i];
        }
    }
    while ((n = read(events_, buf, sizeof buf)) > 0) events_text_.append(buf, n);
    while ((n = read(stderr_, buf, sizeof buf)) > 0) stderr_text_.append(buf, n);
}

void Terminal::Type(std::string_view text) {
    WriteAll(master_, text.data(), text.size());
}

void Terminal::Interrupt() {
    Type("\x03");
}

void Terminal::EndOfInput() {
    Type("\x04");
}

void Terminal::Suspend() {
    Type("\x1a");
}

bool Terminal::WaitSuspended(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Pump(0);
        if (events_text_.find("\nS\n", suspended_seen_) != std::string::npos) {
            suspended_seen_ = events_text_.rfind("\nS\n") + 2;
            return true;
        }
        if (Clock::now() > deadline) return false;
        Pump(20);
    }
}

void Terminal::Resume() {
    if (leader_ > 0) kill(leader_, SIGUSR1);
}

void Terminal::Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

void Terminal::Hangup() {
    Pump(0);
    hung_up_ = true;
    close(master_);
    master_ = -1;
    // The kernel hung the terminal up in the close; the leader passes it on.
    const auto deadline = Clock::now() + LONG_WAIT;
    while (events_text_.find("\nH\n") == std::string::npos) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the session leader did not pass the hangup on";
            return;
        }
        Pump(20);
    }
}

std::string Terminal::Screen() {
    Pump(0);
    return screen_;
}

int Terminal::Count(std::string_view text, std::size_t from) {
    Pump(0);
    int count = 0;
    for (auto at = screen_.find(text, from); at != std::string::npos; at = screen_.find(text, at + text.size()))
        ++count;
    return count;
}

bool Terminal::WaitFor(std::string_view text, int count, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Count(text) < count) {
        if (Clock::now() > deadline) return false;
        Pump(20);
    }
    return true;
}

bool Terminal::Settled(Clock::duration timeout) {
    if (hung_up_ || master_ < 0) return false;
    // Written after all that the programs wrote so far, and so read after it.
    static int markers = 0;
    const std::string marker = "<<settled " + std::to_string(++markers) + ">>";
    const char* slave = ptsname(master_);
    const int fd = slave != nullptr ? open(slave, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    WriteAll(fd, marker.data(), marker.size());
    close(fd);
    if (!WaitFor(marker, 1, timeout)) return false;
    screen_.erase(screen_.find(marker), marker.size());
    return true;
}

std::optional<int> Terminal::WaitExit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Pump(0);
        const auto at = events_text_.find("\nE");
        if (at != std::string::npos && events_text_.find('\n', at + 1) != std::string::npos) {
            const int status = std::atoi(events_text_.c_str() + at + 2);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return std::nullopt;
        }
        if (Clock::now() > deadline) return std::nullopt;
        Pump(20);
    }
}

bool Terminal::WaitAllGone(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Pump(0);
        if (events_text_.find("A\n") != std::string::npos) return true;
        if (Clock::now() > deadline) return false;
        Pump(20);
    }
}

std::string Terminal::Stderr() {
    Pump(0);
    stderr_read_ = stderr_text_.size();
    return stderr_text_;
}
