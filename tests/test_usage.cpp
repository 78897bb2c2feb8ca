// -h and --help for every program, on a terminal: the usage text on standard
// output, status 0, and nothing made, registered or forked.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat_records.h"
#include "chat_session.h"
#include "namespace.h"
#include "procdir.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

class UsageTest : public IpcTest {};

}  // namespace

TEST_F(UsageTest, HelpShowsTheUsageAndMakesNothing) {
    const struct {
        const char* program;
        std::vector<std::string> argv;
        bool with_server;  // the client asks for help while a chat runs
    } cases[] = {
        {"server", {"server", "--help"}, false},
        {"server", {"server", "-h"}, false},
        {"server", {"server", "extra", "-h"}, false},
        {"client", {"client", "--help"}, true},
        {"client", {"client", "-h"}, true},
        {"client", {"client", "alice", "--help"}, true},
        {"client", {"client", "-h"}, false},
        {"queuetalk", {"queuetalk", "--help"}, false},
        {"queuetalk", {"queuetalk", "-h"}, false},
        {"launcher", {"launcher", "--help"}, false},
        {"launcher", {"launcher", "-h"}, false},
        {"forkdemo", {"forkdemo", "--help"}, false},
        {"forkdemo", {"forkdemo", "-h"}, false},
    };
    std::map<std::string, std::string> usage_of;  // the first text each program showed
    for (const auto& c : cases) {
        const std::string title = c.argv[1] + (c.argv.size() > 2 ? " " + c.argv[2] : "");
        SCOPED_TRACE(std::string(c.program) + " " + title + (c.with_server ? " with a server" : ""));
        const CaseNamespace case_namespace;
        std::unique_ptr<RunningServer> server;
        if (c.with_server) server = std::make_unique<RunningServer>();
        const auto directory = ReadSegment(SegmentId(SHM_KEY));
        const std::size_t objects = CountIpcObjects();
        {
            // Every fork fails: a help path that forked would show it.
            Terminal term(std::string(PROGRAM_DIR "/") + c.program, c.argv, ForkFails());
            EXPECT_EQ(term.WaitExit(), 0);
            EXPECT_TRUE(term.WaitAllGone());
            const std::string screen = term.Screen();
            EXPECT_EQ(screen.rfind(std::string("usage: ") + c.program, 0), 0u) << screen;
            EXPECT_EQ(screen.back(), '\n');
            const auto [first, inserted] = usage_of.emplace(c.program, screen);
            EXPECT_EQ(screen, first->second) << "the same text for every way of asking";
        }
        EXPECT_EQ(CountIpcObjects(), objects) << "nothing made";
        if (server) {
            EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory) << "nothing registered";
            EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 0u) << "nothing sent";
            server->Stop();
        }
    }
}

// The usage names the program as it was called: by what argv[0] ends in after
// its last '/', in visible form; by its name in the build tree where argv[0]
// names nothing (empty, as Linux makes a missing one, or ending in '/'). The
// rest of the text is the same; the client's usage line for a wrong argument
// count names it so too.
TEST_F(UsageTest, UsageNamesTheProgramAsCalled) {
    // "*" stands for the program's name in the build tree.
    const struct {
        std::string argv0;
        std::string name;  // in the usage
    } calls[] = {
        {"ipcchat-*", "ipcchat-*"},
        {"/usr/local/bin/ipcchat-*", "ipcchat-*"},
        {"../build/*", "*"},
        {"chat", "chat"},
        {"bin/\x1b[2Jchat", "^[[2Jchat"},
        {"", "*"},
        {"bin/", "*"},
    };
    const auto named = [](std::string text, const std::string& program) {
        for (std::size_t at; (at = text.find('*')) != std::string::npos;) text.replace(at, 1, program);
        return text;
    };
    for (const std::string program : {"server", "client", "queuetalk", "launcher", "forkdemo"}) {
        const std::string path = std::string(PROGRAM_DIR "/") + program;
        // The text after the name, as the build tree's program shows it.
        std::string rest;
        {
            Terminal term(path, {program, "--help"});
            ASSERT_EQ(term.WaitExit(), 0) << program;
            const std::string screen = term.Screen();
            const std::string start = "usage: " + program;
            ASSERT_EQ(screen.rfind(start, 0), 0u) << screen;
            rest = screen.substr(start.size());
        }
        for (const auto& call : calls) {
            const std::string argv0 = named(call.argv0, program);
            const std::string name = named(call.name, program);
            SCOPED_TRACE(program + " called as \"" + argv0 + "\"");
            Terminal term(path, {argv0, "--help"});
            EXPECT_EQ(term.WaitExit(), 0);
            EXPECT_EQ(term.Screen(), "usage: " + name + rest);
            if (program == "client") {
                // No user id: the usage line on standard error.
                Terminal wrong(path, {argv0});
                EXPECT_EQ(wrong.WaitExit(), 255);
                EXPECT_EQ(wrong.Screen(), "argument mismatch\n");
                EXPECT_EQ(wrong.Stderr(), "usage: " + name + " USER_ID\n");
            }
        }
    }
}

// Any other argument that starts with '-' is a user id.
TEST_F(UsageTest, OtherDashArgumentsAreUserIds) {
    RunningServer server;
    for (const char* user_id : {"-x", "--helpme"}) {
        SCOPED_TRACE(user_id);
        RunningClient client(user_id);
        const ProcessDir dir = ReadDirectory();
        EXPECT_EQ(std::string(dir.proc1.p_name, strnlen(dir.proc1.p_name, sizeof dir.proc1.p_name)), user_id);
        client.term.TypeLine("exit");
        EXPECT_EQ(client.term.WaitExit(), 0);
        EXPECT_TRUE(client.term.WaitAllGone());
    }
    server.Stop();
}
