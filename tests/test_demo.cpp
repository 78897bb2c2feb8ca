// The demo (demo.sh) on a terminal, left as a window is closed: two hang-ups a
// few milliseconds apart (the kernel's and the shell's). Its clean-up must run
// whole: no process, tmux server or folder of the demo may be left.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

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

// Five rounds, the second hang-up 1 to 5 ms after the first: wherever it lands
// in the clean-up that the first one started, the clean-up runs whole.
TEST_F(DemoTest, TwoHangupsInARowLeaveNothing) {
    REQUIRE_TOOL(HasTmux(), "tmux");
    for (int gap_ms = 1; gap_ms <= 5; ++gap_ms) {
        SCOPED_TRACE("second hang-up " + std::to_string(gap_ms) + " ms after the first");
        ScratchDir scratch;
        ASSERT_FALSE(scratch.path.empty()) << "no scratch folder";
        // The demo's own tmux server on a socket in its folder, started without the user's
        // configuration and outside any tmux the test may run in; the programs of this
        // build, not built again.
        TerminalOptions options;
        options.env = {"TMPDIR=" + scratch.path, "CHAT_DEMO_PROGRAMS=" PROGRAM_DIR, "TMUX="};
        Terminal term(DEMO, {"demo.sh"}, options);
        // Both clients have joined: the server and the two panes run.
        ASSERT_TRUE(term.WaitFor("Chatting client started", 2)) << term.Screen() << term.Stderr();
        kill(-term.Pid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        term.Hangup();  // the second SIGHUP, then the terminal closes
        EXPECT_EQ(term.WaitExit(), 129) << "the demo did not end by its hang-up";
        EXPECT_TRUE(term.WaitAllGone()) << "a process of the demo is left";
        EXPECT_EQ(scratch.Left(), "") << "the demo's folder is left";
        term.Stderr();
    }
}

}  // namespace
