// The chat server, end to end on a terminal.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chat_records.h"
#include "chat_session.h"
#include "namespace.h"
#include "procdir.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

const std::string SERVER = SERVER_PROGRAM;
constexpr const char* STARTED = SERVER_STARTED;
constexpr const char* SHUTDOWN = SERVER_SHUTDOWN;

class ServerTest : public IpcTest {};

}  // namespace

TEST_F(ServerTest, StartsCreatesAndShutsDownOnSigint) {
    RunningServer server;
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_GE(msq_id, 0);
    EXPECT_EQ(QueueMode(msq_id), 0600);
    const int shm_id = SegmentId(SHM_KEY);
    ASSERT_GE(shm_id, 0);
    EXPECT_EQ(SegmentMode(shm_id), 0600);
    const ProcessDir dir = ReadDirectory();
    EXPECT_EQ(dir.server_pid, server.Pid());
    EXPECT_EQ(dir.msq_id, msq_id);
    EXPECT_EQ(dir.proc1.p_id, -1);
    EXPECT_EQ(dir.proc2.p_id, -1);
    EXPECT_EQ(AttachmentsOf(server.Pid()), 0);

    server.Stop();
    EXPECT_EQ(server.term.Screen(), std::string(STARTED) + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

TEST_F(ServerTest, ServesAnExistingDirectory) {
    ASSERT_GE(ShmInit(4242), 0);
    const auto before = ReadSegment(SegmentId(SHM_KEY));
    RunningServer server("Info: already server or shared memory exist\n");
    EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), before);
    ASSERT_TRUE(Inject(SelectMsqId(), MakeChat(CHAT_ENTERED, "alice", "startup")));
    EXPECT_TRUE(server.term.WaitFor("# [alice] has entered. #\n"));
    server.Stop();
    EXPECT_EQ(CountIpcObjects(), 0u);
}

TEST_F(ServerTest, StartFailures) {
    const struct {
        const char* title;
        bool (*arrange)();
        const char* line;
        std::size_t objects_after;
    } cases[] = {
        {"a 40-byte segment under the key", [] { return MakeSegment(SHM_KEY, 40) >= 0; },
         "Error: failed to create shared memory\n", 1},
        {"no queue can be made", [] { return SetIpcSysctl("kernel/msgmni", "0"); },
         "Error: failed to create message queue\n", 1},
        {"no segment can be made", [] { return SetIpcSysctl("kernel/shmmni", "0"); },
         "Error: failed to create shared memory\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        if (!c.arrange()) {
            ADD_FAILURE() << "cannot arrange: " << c.title;
            continue;
        }
        Terminal term(SERVER, {"server"});
        EXPECT_EQ(term.WaitExit(), 0) << "the first receive ends the server";
        EXPECT_EQ(term.Screen(), c.line);
        EXPECT_EQ(CountIpcObjects(), c.objects_after);
        RemoveAllIpcObjects();
    }
}

TEST_F(ServerTest, DirectoryLeftWithoutQueueHoldsMinusOne) {
    ASSERT_TRUE(SetIpcSysctl("kernel/msgmni", "0"));
    Terminal term(SERVER, {"server"});
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(ReadDirectory().msq_id, -1);
    EXPECT_EQ(ReadDirectory().server_pid, term.Pid());
    RemoveAllIpcObjects();
}

// Notices put on the queue, in batches that fit it while the server is
// stopped, and what the terminal shows of them: the server's lines for each,
// in order, and nothing for a chat line. The lines of every kind of notice
// sequence are checked on the formatter itself, in test_chatlines.
TEST_F(ServerTest, NoticesOnTheTerminal) {
    const std::vector<std::pair<int, std::string>> records = {
        {1, "A"},  {1, "B"},  {1, "C"},  {1, "D"},  {1, "E"},  {-1, "S"}, {-1, "S"}, {0, "A"},
        {-1, "S"}, {-1, "S"}, {-1, "S"}, {-1, "S"}, {1, "G"},  {1, "H"},  {1, "\x1b[2Jevil"}};
    const std::vector<std::string> lines = {
        "# [A] has entered. #",  "# [B] has entered. #",  "# [A] & [B] enjoy chatting",
        "# [C] has entered. #",  "# [D] has entered. #",  "# [E] has entered. #",
        "# [S] Disconnect... #", "# [S] Disconnect... #", "# [S] Disconnect... #",
        "# [S] Disconnect... #", "# [S] Disconnect... #", "# [S] Disconnect... #",
        "# [G] has entered. #",  "# [H] has entered. #",  "# [^[[2Jevil] has entered. #",
        "# [H] & [^[[2Jevil] enjoy chatting"};
    RunningServer server;
    const int msq_id = QueueId(MSQ_KEY);
    for (std::size_t first = 0; first < records.size(); first += 7) {
        ASSERT_TRUE(StopProcess(server.Pid()));
        for (std::size_t i = first; i < std::min(first + 7, records.size()); ++i)
            ASSERT_TRUE(Inject(msq_id, MakeChat(records[i].first, records[i].second, "t")));
        ContinueProcess(server.Pid());
        EXPECT_TRUE(WaitBlockedInMsgrcv(server.Pid()));
        EXPECT_EQ(QueueCount(msq_id), 0u) << "the server took every record";
    }
    server.Stop();
    std::string expected = STARTED;
    for (const auto& line : lines) expected += line + "\n";
    expected += SHUTDOWN;
    EXPECT_EQ(server.term.Screen(), expected);
}

TEST_F(ServerTest, SigintAfterTheDirectoryWasRemoved) {
    RunningServer server;
    ASSERT_EQ(shmctl(SegmentId(SHM_KEY), IPC_RMID, nullptr), 0);
    server.Stop();
    EXPECT_EQ(server.term.Screen(),
              std::string(STARTED) + "Error: failed drop shared memory\n" + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Both objects removed by another process, and SIGINT: the queue is created
// and removed again by the drop, so only the directory's removal fails.
TEST_F(ServerTest, SigintAfterBothObjectsWereRemoved) {
    RunningServer server;
    // Stopped, so that the removal of the queue does not end its wait first.
    ASSERT_TRUE(StopProcess(server.Pid()));
    RemoveAllIpcObjects();
    server.term.Signal(SIGINT);
    ContinueProcess(server.Pid());
    EXPECT_EQ(server.term.WaitExit(), 0);
    EXPECT_EQ(server.term.Screen(), std::string(STARTED) + "Error: failed drop shared memory\n" + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

TEST_F(ServerTest, QueueRemovedWhileWaitingEndsTheServer) {
    RunningServer server;
    ASSERT_TRUE(RemoveQueue(QueueId(MSQ_KEY)));
    EXPECT_EQ(server.term.WaitExit(), 0) << "the waiting receive fails when the queue goes";
    EXPECT_EQ(server.term.Screen(), STARTED);
    ASSERT_EQ(shmctl(SegmentId(SHM_KEY), IPC_RMID, nullptr), 0);
}

TEST_F(ServerTest, SigtermLeavesBothAndTheNextStartServesThem) {
    int msq_id;
    {
        RunningServer first;
        msq_id = QueueId(MSQ_KEY);
        first.term.Signal(SIGTERM);
        EXPECT_EQ(first.term.WaitExit(), 128 + SIGTERM);
        EXPECT_EQ(first.term.Screen(), STARTED);
    }
    EXPECT_EQ(QueueId(MSQ_KEY), msq_id);
    ASSERT_GE(SegmentId(SHM_KEY), 0);
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_ENTERED, "early", "startup")));
    RunningServer second("Info: already server or shared memory exist\n");
    EXPECT_TRUE(second.term.WaitFor("# [early] has entered. #\n")) << "a record left in the queue";
    second.Stop();
    EXPECT_EQ(CountIpcObjects(), 0u);
}

TEST_F(ServerTest, IgnoresItsArguments) {
    Terminal term(SERVER, {"server", "-x", "extra"});
    EXPECT_TRUE(term.WaitFor(STARTED));
    EXPECT_TRUE(WaitBlockedInMsgrcv(term.Pid()));
    term.Signal(SIGINT);
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Through a pipe the lines come in the same order as on a terminal: the
// shutdown lines after every arrival line.
TEST_F(ServerTest, SameOrderThroughAPipe) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(SERVER.c_str(), "server", nullptr);
        _exit(127);
    }
    close(out[1]);
    ASSERT_TRUE(WaitBlockedInMsgrcv(pid));
    ASSERT_TRUE(StopProcess(pid));
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_ENTERED, "A", "startup")));
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")));
    ContinueProcess(pid);
    ASSERT_TRUE(WaitBlockedInMsgrcv(pid));
    ASSERT_EQ(QueueCount(msq_id), 0u);
    kill(pid, SIGINT);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(text, std::string(STARTED) + "# [A] has entered. #\n# [STRANGER] Disconnect... #\n" + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
}
