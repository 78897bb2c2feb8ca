// The server and two clients, all five processes, under valgrind's memcheck for a whole
// conversation: no memory error and no leak in any. The receivers are forks and stay under
// valgrind; each process writes its report to a file of its own (standard error stays empty).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chat_session.h"
#include "namespace.h"
#include "procs.h"
#include "pty.h"

namespace {

const std::string VALGRIND = VALGRIND_PROGRAM;  // empty when valgrind was not found
// Programs start and run many times slower under valgrind.
constexpr auto VALGRIND_WAIT = 4 * LONG_WAIT;

class ValgrindTest : public IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        REQUIRE_TOOL(!VALGRIND.empty() && access(VALGRIND.c_str(), X_OK) == 0, "valgrind");
        char dir[] = "/tmp/ipcchat-valgrind-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        log_dir = dir;
    }
    void TearDown() override {
        if (!log_dir.empty()) std::filesystem::remove_all(log_dir);
        IpcTest::TearDown();
    }

    // The argument vector that runs program under memcheck.
    std::vector<std::string> Memcheck(const std::string& program, const std::string& name,
                                      std::vector<std::string> args) const {
        std::vector<std::string> argv = {
            "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full", "--trace-children=yes",
            "--vgdb=no", std::string("--suppressions=") + VALGRIND_SUPPRESSIONS,
            "--log-file=" + log_dir + "/" + name + ".%p.log", program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string log_dir;
};

// A client under valgrind that has started, and its receiver process waiting.
struct Client {
    Terminal term;
    pid_t receiver = -1;
    Client(const std::vector<std::string>& argv) : term(VALGRIND, argv) {
        EXPECT_TRUE(term.WaitFor(CLIENT_STARTED, 1, VALGRIND_WAIT)) << term.Screen();
        receiver = WaitOnlyChild(term.Pid(), VALGRIND_WAIT);
        EXPECT_GT(receiver, 0) << "the receiver process";
        EXPECT_TRUE(WaitBlockedInMsgrcv(receiver, VALGRIND_WAIT));
    }
};

}  // namespace

TEST_F(ValgrindTest, ConversationIsMemcheckClean) {
    Terminal server(VALGRIND, Memcheck(SERVER_PROGRAM, "server", {}));
    ASSERT_TRUE(server.WaitFor(SERVER_STARTED, 1, VALGRIND_WAIT)) << server.Screen();
    ASSERT_TRUE(WaitBlockedInMsgrcv(server.Pid(), VALGRIND_WAIT));
    {
        Client alice(Memcheck(CLIENT_PROGRAM, "alice", {"alice"}));
        Client bob(Memcheck(CLIENT_PROGRAM, "bob", {"bob"}));
        EXPECT_TRUE(alice.term.WaitFor("\n[bob] entered.\n", 1, VALGRIND_WAIT));

        const struct {
            Client* from;
            Client* to;
            const char* from_name;
            const char* word;
        } turns[] = {{&alice, &bob, "alice", "hello"}, {&bob, &alice, "bob", "hi"}, {&alice, &bob, "alice", "bye"}};
        for (const auto& t : turns) {
            SCOPED_TRACE(t.word);
            [&] {  // an ASSERT ends this row only
                // Both senders are back at their prompt (every copy of the last
                // word is out) and all three receivers wait: each takes one copy.
                for (const Client* c : {&alice, &bob}) {
                    const pid_t sender = c->term.Pid();
                    ASSERT_TRUE(WaitUntil([sender] { return WaitsForInput(sender); }, VALGRIND_WAIT));
                }
                for (pid_t pid : {server.Pid(), alice.receiver, bob.receiver})
                    ASSERT_TRUE(WaitBlockedInMsgrcv(pid, VALGRIND_WAIT));
                t.from->term.TypeLine(t.word);
                EXPECT_TRUE(t.to->term.WaitFor("\n[" + std::string(t.from_name) + "]: " + t.word + "\n\nCHAT> ", 1,
                                               VALGRIND_WAIT));
            }();
        }
        for (Client* c : {&alice, &bob}) {
            c->term.TypeLine("exit");
            EXPECT_EQ(c->term.WaitExit(VALGRIND_WAIT), 0) << "99: memcheck found errors";
            EXPECT_TRUE(c->term.WaitAllGone(VALGRIND_WAIT));
        }
    }
    EXPECT_TRUE(server.WaitFor("# [STRANGER] Disconnect... #\n", 1, VALGRIND_WAIT));
    ASSERT_TRUE(WaitBlockedInMsgrcv(server.Pid(), VALGRIND_WAIT));
    server.Signal(SIGINT);
    EXPECT_EQ(server.WaitExit(VALGRIND_WAIT), 0) << "99: memcheck found errors";
    EXPECT_TRUE(server.WaitAllGone(VALGRIND_WAIT));

    // One report per process: the server, and each client's sender and receiver. With
    // --leak-check=full the count includes definite and possible leaks; memory still reachable
    // when its sender's SIGTERM ends a receiver (stdio's buffer) is no error.
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(log_dir)) reports.push_back(entry.path());
    EXPECT_EQ(reports.size(), 5u);
    for (const auto& path : reports) {
        std::ifstream in(path);
        const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos)
            << path.filename() << ":\n" << report;
    }
}
