// launcher and forkdemo, on a terminal and through a pipe. On a terminal their
// output is line-buffered; through a pipe it is not, and the text buffered at
// the fork is the subject of those cases.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "namespace.h"
#include "procs.h"
#include "pty.h"
#include "retry.h"

namespace {

const std::string LAUNCHER = PROGRAM_DIR "/launcher";
const std::string FORKDEMO = PROGRAM_DIR "/forkdemo";
const std::string CLIENT = PROGRAM_DIR "/client";

constexpr const char* START = "contorler start\n";
constexpr const char* END = "contorler end\n";

// A fresh directory for the program to run in, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = testing::TempDir() + "launcher-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        EXPECT_FALSE(path.empty()) << "no temporary directory";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// What a program wrote to a pipe, until every process that holds the pipe has
// ended, and the exit status of the program's own process.
struct PipeRun {
    std::string out;
    std::string err;
    int status = -1;  // as a shell shows it
};

PipeRun RunThroughPipe(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& cwd = "") {
    PipeRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    const auto deadline = Clock::now() + LONG_WAIT;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0 && Clock::now() < deadline) {
        if (poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[512];
            const ssize_t n = RetryOnEintr([&] { return read(fds[i].fd, buf, sizeof buf); });
            if (n > 0) {
                texts[i]->append(buf, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    EXPECT_EQ(open_fds, 0) << "the pipe was still open after " << LONG_WAIT.count() << "s";
    for (const auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The two orders in which two processes' single writes can land.
testing::AssertionResult IsOneOf(const std::string& text, const std::string& a, const std::string& b) {
    if (text == a + b || text == b + a) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "output:\n" << text << "\nexpected the writes\n" << a << "and\n"
                                       << b << "in either order";
}

class LauncherTest : public IpcTest {};

// What stands in the launcher's directory as ./client, what the started
// client writes (one line, in one write) and ends with, and what the launcher
// writes on standard error when the client cannot be started.
enum class ClientFile { NONE, NOT_EXECUTABLE, REAL_CLIENT, PRINT_ARGS };

struct LauncherCase {
    const char* title;
    ClientFile client;
    std::string client_line;  // empty: no client runs
    int status;               // of the launcher's own process
    std::string error;        // on standard error
};

const LauncherCase LAUNCHER_CASES[] = {
    {"no client", ClientFile::NONE, "", 255, "launcher: ./client: No such file or directory\n"},
    {"a client that is not executable", ClientFile::NOT_EXECUTABLE, "", 255,
     "launcher: ./client: Permission denied\n"},
    {"the real client, which refuses five arguments", ClientFile::REAL_CLIENT, "argument mismatch\n", 255,
     "usage: hello USER_ID\n"},
    {"a client that shows its argument vector", ClientFile::PRINT_ARGS,
     "argv: hello my name is dovrak env:probe\n", 7, ""},
};

void PlaceClient(ClientFile client, const std::string& dir) {
    const std::string path = dir + "/client";
    switch (client) {
        case ClientFile::NONE:
            break;
        case ClientFile::NOT_EXECUTABLE:
            std::ofstream(path) << "#!/bin/sh\necho started\n";
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
            break;
        case ClientFile::REAL_CLIENT:
            ASSERT_EQ(access(CLIENT.c_str(), X_OK), 0) << "no client at " << CLIENT;
            ASSERT_EQ(symlink(CLIENT.c_str(), path.c_str()), 0);
            break;
        case ClientFile::PRINT_ARGS:
            ASSERT_EQ(symlink(PRINT_ARGS_PROGRAM, path.c_str()), 0);
            break;
    }
}

}  // namespace

// On a terminal: the start line once, before anything the client writes, the end line once
// after it. The shell waits for the client, as the launcher's own process becomes it. A client
// that cannot be started is named on standard error, with the reason.
TEST_F(LauncherTest, OnATerminal) {
    for (const auto& c : LAUNCHER_CASES) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        PlaceClient(c.client, dir.path);
        TerminalOptions options;
        options.cwd = dir.path;
        options.env = {"LAUNCHER_PROBE=probe"};
        Terminal term(LAUNCHER, {"launcher", "ignored", "arguments"}, options);
        EXPECT_EQ(term.WaitExit(), c.status);
        EXPECT_TRUE(term.WaitAllGone());
        const std::string screen = term.Screen();
        EXPECT_EQ(screen.rfind(START, 0), 0u) << screen;
        EXPECT_EQ(term.Count(START), 1) << screen;
        EXPECT_EQ(term.Count(END), 1) << screen;
        if (!c.client_line.empty()) {
            EXPECT_EQ(term.Count(c.client_line), 1) << screen;
        }
        EXPECT_EQ(screen.size(), std::string(START).size() + std::string(END).size() + c.client_line.size())
            << screen;
        EXPECT_EQ(term.Stderr(), c.error);
    }
}

// Through a pipe the start line is still buffered at the fork: the process that becomes the
// client loses its copy, the other writes start and end lines together when it ends, and one
// whose client did not start returns from main and writes its copy too.
TEST_F(LauncherTest, ThroughAPipe) {
    for (const auto& c : LAUNCHER_CASES) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        PlaceClient(c.client, dir.path);
        setenv("LAUNCHER_PROBE", "probe", 1);
        const PipeRun run = RunThroughPipe(LAUNCHER, {"launcher"}, dir.path);
        unsetenv("LAUNCHER_PROBE");
        EXPECT_EQ(run.status, c.status);
        const std::string failed_start = c.client_line.empty() ? START : "";
        EXPECT_TRUE(IsOneOf(run.out, std::string(START) + END, c.client_line + failed_start));
        EXPECT_EQ(run.err, c.error);
    }
}

// forkdemo: "server" once, then "user" from both processes.
TEST_F(LauncherTest, ForkdemoOnATerminal) {
    Terminal term(FORKDEMO, {"forkdemo", "ignored"});
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_TRUE(term.WaitAllGone());
    EXPECT_EQ(term.Screen(), "server\nuser\nuser\n");
}

// Through a pipe both processes inherit the buffered "server" and each writes
// its pair when it ends.
TEST_F(LauncherTest, ForkdemoThroughAPipe) {
    const PipeRun run = RunThroughPipe(FORKDEMO, {"forkdemo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "server\nuser\nserver\nuser\n");
    EXPECT_EQ(run.err, "");
}
