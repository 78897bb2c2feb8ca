// The demo (demo.sh) on a terminal, left as a window is closed (two hang-ups in
// a row, the kernel's and the shell's) and by a leaving signal to its shell
// alone while tmux is attached. Its clean-up must run once and whole: no
// process, tmux server or folder of the demo may be left.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "namespace.h"
#include "procs.h"
#include "pty.h"

namespace {

const std::string DEMO = SOURCE_DIR "/demo.sh";

// Whether tmux can be found on the PATH.
bool HasTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// A fresh folder that the demo takes as TMPDIR, so that its own folder (and
// the tmux socket in it) is made here, apart from a user's; removed afterwards.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = testing::TempDir() + "demo-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // What the demo left in the folder, one name a line.
    std::string Left() const {
        std::string names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            names += entry.path().filename().string() + "\n";
        return names;
    }
};

class DemoTest : public IpcTest {};

// The demo's terminal options: its folder (and the tmux socket in it) made in
// scratch; the demo's own tmux server started outside any tmux the test may
// run in (and without the user's configuration); the programs of this build,
// not built again.
TerminalOptions DemoOptions(const ScratchDir& scratch) {
    TerminalOptions options;
    options.env = {"TMPDIR=" + scratch.path, "CHAT_DEMO_PROGRAMS=" PROGRAM_DIR, "TMUX="};
    return options;
}

// The demo on term, its folder in scratch, has ended with status: its folder
// is gone and so is every process of it (the tmux server too, which the
// terminal's session leader reaps), and it wrote nothing to standard error.
void ExpectLeftWhole(Terminal& term, const ScratchDir& scratch, int status) {
    ASSERT_EQ(term.WaitExit(), status) << "the demo did not end by its signal";
    // Its folder goes before it exits: a clean-up cut short leaves it.
    EXPECT_EQ(scratch.Left(), "") << "the demo's folder is left";
    EXPECT_TRUE(term.WaitAllGone()) << "a process of the demo is left";
    EXPECT_EQ(term.Stderr(), "") << "on standard error";
}

// Whether pid waits in read(2) on the FIFO at path, its standard input.
bool ReadsFifo(pid_t pid, const std::string& path) {
    std::error_code error;
    auto input = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", error);
    return !error && input == path && SleepingIn(pid) == SYS_read;
}

// Two rounds: the second hang-up right after the first, as a user meets it,
// and held: the clean-up that the first one started waits on a FIFO
// (CHAT_DEMO_HOLD), its signals ignored, while the second one comes.
TEST_F(DemoTest, TwoHangupsInARowLeaveNothing) {
    REQUIRE_TOOL(HasTmux(), "tmux");
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "the second hang-up while the clean-up is held" : "the second hang-up at once");
        [&] {
            ScratchDir scratch, holds;
            ASSERT_FALSE(scratch.path.empty() || holds.path.empty()) << "no scratch folder";
            const std::string fifo = holds.path + "/hold";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << "mkfifo: " << strerror(errno);
            TerminalOptions options = DemoOptions(scratch);
            if (held) options.env.push_back("CHAT_DEMO_HOLD=" + fifo);
            Terminal term(DEMO, {"demo.sh"}, options);
            // Both clients have joined: the server and the two panes run.
            ASSERT_TRUE(term.WaitFor("Chatting client started", 2)) << term.Screen() << term.Stderr();
            kill(-term.Pid(), SIGHUP);
            if (held) {
                ASSERT_TRUE(WaitUntil([&] { return ReadsFifo(term.Pid(), fifo); }))
                    << "the clean-up was not held" << term.Stderr();
            }
            term.Hangup();  // the terminal closes, and the shell passes the second SIGHUP on
            if (held) {
                // Let go: a line into the FIFO. The held clean-up, its signals
                // ignored, has it open still, so the open finds a reader.
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                ASSERT_GE(fd, 0) << "the clean-up no longer holds the FIFO: " << strerror(errno);
                EXPECT_EQ(write(fd, "\n", 1), 1) << "write to the hold: " << strerror(errno);
                close(fd);
            }
            ExpectLeftWhole(term, scratch, 129);
        }();
    }
}

// Each leaving signal to the shell's process alone (as kill PID sends it),
// while tmux is attached and the shell waits for it: the demo ends at once,
// whole, with the status of that signal, and its clean-up runs once (its last
// line stands once on the terminal, which stays open).
TEST_F(DemoTest, LeavingSignalToTheShellEndsItWhole) {
    REQUIRE_TOOL(HasTmux(), "tmux");
    const struct {
        int sig;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        [&] {
            ScratchDir scratch;
            ASSERT_FALSE(scratch.path.empty()) << "no scratch folder";
            Terminal term(DEMO, {"demo.sh"}, DemoOptions(scratch));
            ASSERT_TRUE(term.WaitFor("Chatting client started", 2)) << term.Screen() << term.Stderr();
            // Attached: the shell waits for its one child, the tmux client.
            ASSERT_TRUE(WaitUntil([&] {
                return ChildrenOf(term.Pid()).size() == 1 && SleepingIn(term.Pid()) == SYS_wait4;
            })) << "the shell does not wait for the attached tmux client" << term.Stderr();
            term.Signal(c.sig);
            ExpectLeftWhole(term, scratch, c.status);
            EXPECT_EQ(term.Count("demo: the server, alice and bob have ended"), 1) << term.Screen();
        }();
    }
}

}  // namespace
