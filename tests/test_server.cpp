// The chat server, end to end on a terminal.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_records.h"
#include "chat_session.h"
#include "namespace.h"
#include "pause_before.h"
#include "private_ns.h"
#include "procdir.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

const std::string SERVER = SERVER_PROGRAM;
constexpr const char* STARTED = SERVER_STARTED;
constexpr const char* SHUTDOWN = SERVER_SHUTDOWN;

class ServerTest : public IpcTest {};

// Sets the permission bits of the directory and the queue.
bool SetMode(int shm_id, int msq_id, int mode) {
    shmid_ds segment{};
    msqid_ds queue{};
    if (shmctl(shm_id, IPC_STAT, &segment) != 0 || msgctl(msq_id, IPC_STAT, &queue) != 0) return false;
    segment.shm_perm.mode = static_cast<unsigned short>(mode);
    queue.msg_perm.mode = static_cast<unsigned short>(mode);
    return shmctl(shm_id, IPC_SET, &segment) == 0 && msgctl(msq_id, IPC_SET, &queue) == 0;
}

// Lowers what the queue may hold (a lower limit needs no privilege).
bool SetQueueBytes(int msq_id, std::size_t bytes) {
    msqid_ds queue{};
    if (msgctl(msq_id, IPC_STAT, &queue) != 0) return false;
    queue.msg_qbytes = bytes;
    return msgctl(msq_id, IPC_SET, &queue) == 0;
}

// The server with its output into a pipe instead of a terminal, waiting in its receive.
struct PipedServer {
    pid_t pid = -1;
    int out = -1;  // the pipe's read end
    PipedServer() {
        int ends[2];
        if (pipe(ends) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            execl(SERVER.c_str(), "server", nullptr);
            _exit(127);
        }
        close(ends[1]);
        out = ends[0];
        EXPECT_TRUE(WaitBlockedInMsgrcv(pid));
    }
    PipedServer(const PipedServer&) = delete;
    PipedServer& operator=(const PipedServer&) = delete;
    // SIGINT: everything it wrote, once it has ended with status 0.
    std::string Stop() {
        kill(pid, SIGINT);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        pid = -1;
        return text;
    }
    ~PipedServer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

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

// Ctrl-C at the instant before the server's receive begins to wait (held before its first
// msgrcv, after the wait is armed): the handler ends the wait it was about to begin, and the
// server shuts down with no record to wake it.
TEST_F(ServerTest, CtrlCJustBeforeTheReceive) {
    Terminal server(SERVER, {"server"}, PauseBefore("msgrcv"));
    ASSERT_TRUE(WaitStopped(server.Pid())) << "held before its first receive";
    EXPECT_EQ(server.Screen(), STARTED);
    EXPECT_FALSE(Blocks(server.Pid(), SIGINT)) << "the chat is served: SIGINT is let in";
    server.Interrupt();
    ASSERT_TRUE(WaitUntil([&] { return Pending(server.Pid(), SIGINT); }));
    ContinueProcess(server.Pid());
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(server.Screen(), std::string(STARTED) + "^C" + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// A directory and a queue of the server's own user, left by a server that is gone: the new
// server serves them, also of mode 0644 (readable by others), and changes nothing in the
// directory but the server's pid, which becomes its own.
TEST_F(ServerTest, ServesAnExistingDirectory) {
    for (const int mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ASSERT_GE(ShmInit(ReapedPid()), 0);
            ASSERT_TRUE(SetMode(SegmentId(SHM_KEY), QueueId(MSQ_KEY), mode));
            ProcessDir expected = ReadDirectory();
            auto before = ReadSegment(SegmentId(SHM_KEY));
            RunningServer server("Info: already server or shared memory exist\n");
            expected.server_pid = server.Pid();
            std::memcpy(before.data(), &expected, sizeof expected);
            EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), before);
            ASSERT_TRUE(Inject(SelectMsqId(), MakeChat(CHAT_ENTERED, "alice", "startup")));
            EXPECT_TRUE(server.term.WaitFor("# [alice] has entered. #\n"));
            server.Stop();
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// A start that cannot serve ends with status 1 and its line, and where a system call failed
// (by a limit or a segment in the way, or made to fail with EAGAIN) "Reason: " and the system's
// reason. What it made is removed again; what it found stays as it was.
TEST_F(ServerTest, StartFailures) {
    const struct {
        const char* title;
        Arranged (*arrange)();  // null: nothing before the start
        long failing_syscall;   // made to fail with EAGAIN; 0 none
        const char* line;
        bool found_directory;  // a directory was there before the start
    } cases[] = {
        {"a 40-byte segment under the key",
         [] { return CheckStep(MakeSegment(SHM_KEY, 40) >= 0, "shmget of a 40-byte segment under the key"); }, 0,
         "Error: failed to create shared memory\nReason: Invalid argument\n", true},
        {"no segment can be made (kernel.shmmni 0)", [] { return SetIpcSysctl("kernel/shmmni", "0"); }, 0,
         "Error: failed to create shared memory\nReason: No space left on device\n", false},
        {"no queue can be made (kernel.msgmni 0)", [] { return SetIpcSysctl("kernel/msgmni", "0"); }, 0,
         "Error: failed to create message queue\nReason: No space left on device\n", false},
        {"a new queue holds less than one record (kernel.msgmnb 2000)",
         [] { return SetIpcSysctl("kernel/msgmnb", "2000"); }, 0, "Error: message queue cannot hold one record\n",
         false},
        {"a queue of ours under the key that holds less than one record",
         []() -> Arranged {
             if (Arranged failed = CheckStep(MakeQueue(MSQ_KEY) >= 0, "msgget of a queue under the key")) return failed;
             return CheckStep(SetQueueBytes(QueueId(MSQ_KEY), MSQ_BODY_SIZE - 1), "IPC_SET of the queue's msg_qbytes");
         },
         0, "Error: message queue cannot hold one record\n", false},
        {"a directory whose queue holds less than one record",
         []() -> Arranged {
             if (Arranged failed = CheckStep(ShmInit(4242) >= 0, "ShmInit")) return failed;
             return CheckStep(SetQueueBytes(QueueId(MSQ_KEY), 2000), "IPC_SET of the queue's msg_qbytes");
         },
         0, "Error: message queue cannot hold one record\n", true},
        {"the directory cannot be made", nullptr, SYS_shmget,
         "Error: failed to create shared memory\nReason: Resource temporarily unavailable\n", false},
        {"the directory made cannot be attached", nullptr, SYS_shmat,
         "Error: failed to create shared memory\nReason: Resource temporarily unavailable\n", false},
        {"the queue cannot be made", nullptr, SYS_msgget,
         "Error: failed to create message queue\nReason: Resource temporarily unavailable\n", false},
        {"the directory found, a gone server's, cannot be attached",
         [] { return CheckStep(ShmInit(ReapedPid()) >= 0, "ShmInit naming a server that is gone"); }, SYS_shmat,
         "Error: failed to attach shared memory\nReason: Resource temporarily unavailable\n", true},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        if (c.arrange != nullptr && !RowIsSetUp(c.arrange(), c.title, skipped)) continue;
        const std::size_t objects = CountIpcObjects();
        const int queue = QueueId(MSQ_KEY);
        const auto directory = ReadSegment(SegmentId(SHM_KEY));
        TerminalOptions options;
        if (c.failing_syscall != 0) options.failing_syscalls = {c.failing_syscall};
        Terminal term(SERVER, {"server"}, options);
        EXPECT_EQ(term.WaitExit(), 1);
        EXPECT_EQ(term.Screen(), c.line);
        EXPECT_EQ(CountIpcObjects(), objects) << "what the start made is gone, what it found is there";
        EXPECT_EQ(QueueId(MSQ_KEY), queue);
        EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory);
        EXPECT_EQ(SegmentId(SHM_KEY) >= 0, c.found_directory);
        RemoveAllIpcObjects();
    }
    SKIP_IF_ROWS_SKIPPED(skipped);
}

// A queue that holds exactly one record can carry the chat.
TEST_F(ServerTest, ServesAQueueOfOneRecord) {
    REQUIRE_SETUP(SetIpcSysctl("kernel/msgmnb", std::to_string(MSQ_BODY_SIZE)));
    RunningServer server;
    ASSERT_TRUE(Inject(QueueId(MSQ_KEY), MakeChat(CHAT_ENTERED, "alice", "startup")));
    EXPECT_TRUE(server.term.WaitFor("# [alice] has entered. #\n"));
    server.Stop();
}

// The directory that a start made is removed when no queue can be made: the
// server is stopped right before it makes the queue, the directory is there,
// and when it goes on it removes it and ends with its line and status 1.
TEST_F(ServerTest, TheDirectoryItMadeGoesWhenNoQueueCanBeMade) {
    REQUIRE_SETUP(SetIpcSysctl("kernel/msgmni", "0"));
    Terminal term(SERVER, {"server"}, PauseBefore("msgget:2"));
    ASSERT_TRUE(WaitStopped(term.Pid()));
    EXPECT_GE(SegmentId(SHM_KEY), 0) << "the directory is made";
    EXPECT_EQ(QueueId(MSQ_KEY), -1);
    ContinueProcess(term.Pid());
    EXPECT_EQ(term.WaitExit(), 1);
    EXPECT_EQ(term.Screen(), "Error: failed to create message queue\nReason: No space left on device\n");
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Notices put on the queue while the server is held stopped, a batch at a time (each fits the
// queue and is taken whole before the next): the server's lines for each, in order, on its
// terminal or through a pipe, and nothing for a chat line. A notice's stand-in client registers
// before its arrival and frees its slot after its departure: a registered sender's arrival
// prints once however many copies come, a return under a new pid again; a sender in no slot,
// every copy. Every kind of notice sequence is checked on the formatter itself, in
// test_chatlines.
TEST_F(ServerTest, NoticesPutOnTheQueue) {
    struct Notice {
        int status;
        std::string sender;
        int copies = 1;
        int pid = 0;  // the stand-in's slot: registered before an arrival, freed after a departure; 0 none
    };
    using Batch = std::vector<Notice>;
    // Pids for the stand-in's slots: the server only reads them.
    const int own = getpid(), parent = getppid();
    const struct {
        const char* title;
        bool through_a_pipe;  // the server's output goes into a pipe, not to a terminal
        std::vector<Batch> batches;
        const char* lines;
    } cases[] = {
        {"senders in no slot, in batches of seven",
         false,
         {{{1, "A"}, {1, "B"}, {1, "C"}, {1, "D"}, {1, "E"}, {-1, "S"}, {-1, "S"}},
          {{0, "A"}, {-1, "S"}, {-1, "S"}, {-1, "S"}, {-1, "S"}, {1, "G"}, {1, "H"}},
          {{1, "\x1b[2Jevil"}}},
         "# [A] has entered. #\n# [B] has entered. #\n"
         "# [C] has entered. #\n# [D] has entered. #\n# [E] has entered. #\n"
         "# [S] Disconnect... #\n# [S] Disconnect... #\n# [S] Disconnect... #\n"
         "# [S] Disconnect... #\n# [S] Disconnect... #\n# [S] Disconnect... #\n"
         "# [G] has entered. #\n# [H] has entered. #\n# [^[[2Jevil] has entered. #\n"},
        {"three copies of a registered client's arrival", false, {{{CHAT_ENTERED, "alice", 3, own}}},
         "# [alice] has entered. #\n"},
        {"a client named server is known by its slot's pid, not the server's", false,
         {{{CHAT_ENTERED, "server", 3, own}}}, "# [server] has entered. #\n"},
        {"a sender in no slot", false, {{{CHAT_ENTERED, "alice", 3, 0}}},
         "# [alice] has entered. #\n# [alice] has entered. #\n# [alice] has entered. #\n"},
        {"a return under a new pid",
         false,
         {{{CHAT_ENTERED, "alice", 3, own}}, {{CHAT_DISCONNECT, "STRANGER", 1, own}}, {{CHAT_ENTERED, "alice", 3, parent}}},
         "# [alice] has entered. #\n# [STRANGER] Disconnect... #\n# [alice] has entered. #\n"},
        {"through a pipe, in the order of a terminal: the shutdown lines after every arrival line", true,
         {{{CHAT_ENTERED, "A"}, {CHAT_DISCONNECT, "STRANGER"}}}, "# [A] has entered. #\n# [STRANGER] Disconnect... #\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            std::optional<RunningServer> on_terminal;
            std::optional<PipedServer> piped;
            if (c.through_a_pipe) {
                piped.emplace();
            } else {
                on_terminal.emplace();
            }
            const pid_t server = c.through_a_pipe ? piped->pid : on_terminal->Pid();
            ASSERT_GT(server, 0);
            const int msq_id = QueueId(MSQ_KEY);
            for (const Batch& batch : c.batches) {
                ASSERT_TRUE(StopProcess(server));
                for (const Notice& n : batch) {
                    if (n.pid > 0 && n.status == CHAT_ENTERED) {
                        ASSERT_EQ(InsertProcessStatus(n.pid, n.sender.c_str()), 1);
                    }
                    const char* text = n.status == CHAT_ENTERED ? "startup" : n.status == CHAT_DISCONNECT ? "exit" : "t";
                    for (int i = 0; i < n.copies; ++i) ASSERT_TRUE(Inject(msq_id, MakeChat(n.status, n.sender, text)));
                }
                ContinueProcess(server);
                ASSERT_TRUE(WaitUntil([&] { return QueueCount(msq_id) == 0; })) << "the server took every record";
                ASSERT_TRUE(WaitBlockedInMsgrcv(server));
                for (const Notice& n : batch) {
                    if (n.pid > 0 && n.status == CHAT_DISCONNECT) {
                        ASSERT_EQ(RemoveProcessStatus(n.pid), 1);
                    }
                }
            }
            const std::string expected = std::string(STARTED) + c.lines + SHUTDOWN;
            if (c.through_a_pipe) {
                EXPECT_EQ(piped->Stop(), expected);
            } else {
                on_terminal->Stop();
                EXPECT_EQ(on_terminal->term.Screen(), expected);
            }
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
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

// The queue removed while the server waits: it says so, removes the
// directory as its shutdown does, and ends with status 1.
TEST_F(ServerTest, QueueRemovedWhileWaitingEndsTheServer) {
    RunningServer server;
    ASSERT_TRUE(RemoveQueue(QueueId(MSQ_KEY)));
    EXPECT_EQ(server.term.WaitExit(), 1) << "the waiting receive fails when the queue goes";
    EXPECT_EQ(server.term.Screen(), std::string(STARTED) + "Error: failed to receive message\n" + SHUTDOWN);
    EXPECT_EQ(CountIpcObjects(), 0u);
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

// One server per chat: a server started while the directory's server is alive (waiting or
// stopped) prints only the refusal that names it, ends with status 1 and changes nothing;
// the first one goes on serving.
TEST_F(ServerTest, SecondServerBesideALiveOneIsRefused) {
    const struct {
        const char* title;
        bool stopped;  // the first server is held stopped while the second starts
    } cases[] = {
        {"the first server waits", false},
        {"the first server is stopped", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        RunningServer first;
        if (c.stopped) {
            ASSERT_TRUE(StopProcess(first.Pid()));
        }
        const auto before = ReadSegment(SegmentId(SHM_KEY));
        const int msq_id = QueueId(MSQ_KEY);
        {
            Terminal second(SERVER, {"server"});
            EXPECT_EQ(second.WaitExit(), 1);
            EXPECT_EQ(second.Screen(), "Error: a server is already running (pid " + std::to_string(first.Pid()) + ")\n");
        }
        EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), before) << "the directory is unchanged";
        EXPECT_EQ(QueueId(MSQ_KEY), msq_id);
        if (c.stopped) ContinueProcess(first.Pid());
        ASSERT_TRUE(WaitBlockedInMsgrcv(first.Pid()));
        RunningClient alice("alice");
        EXPECT_TRUE(first.term.WaitFor("# [alice] has entered. #\n")) << "the first server still serves";
        Leave(alice);
        EXPECT_TRUE(first.term.WaitFor("# [STRANGER] Disconnect... #\n"));
        first.Stop();
        EXPECT_EQ(CountIpcObjects(), 0u);
    }
}

// A dead server's chat, in each way a server dies or leaves it: the next server takes it over
// ("Info: ..."), names itself and serves, making a queue anew if it went. A directory left half
// made (server_pid 0) by a creator that is gone is removed and made anew ("started").
TEST_F(ServerTest, ADeadServersChatIsTakenOver) {
    enum Queue { SAME, NEW, MADE };  // the directory's queue: the one it named, a new one, one made with it
    const struct {
        const char* title;
        Arranged (*arrange)();
        const char* first_line;
        Queue queue;
    } cases[] = {
        {"its server killed and reaped", [] { return CheckStep(ShmInit(ReapedPid()) >= 0, "ShmInit"); },
         "Info: already server or shared memory exist\n", SAME},
        {"its server a zombie, not yet reaped",
         []() -> Arranged {
             const pid_t zombie = fork();
             if (zombie == 0) _exit(0);
             if (Arranged failed = CheckStep(zombie > 0 && WaitUntil([zombie] { return ProcessState(zombie) == 'Z'; }),
                                             "fork of a child left unreaped"))
                 return failed;
             return CheckStep(ShmInit(zombie) >= 0, "ShmInit");
         },
         "Info: already server or shared memory exist\n", SAME},
        {"its queue gone as well",
         []() -> Arranged {
             if (Arranged failed = CheckStep(ShmInit(ReapedPid()) >= 0, "ShmInit")) return failed;
             return CheckStep(RemoveQueue(QueueId(MSQ_KEY)), "IPC_RMID of the directory's queue");
         },
         "Info: already server or shared memory exist\n", NEW},
        {"left half made: no server named, its creator gone",
         []() -> Arranged {
             // A child makes the segment and ends: it is the segment's creator.
             const pid_t maker = fork();
             if (maker == 0) _exit(MakeSegment(SHM_KEY, SHM_SIZE) >= 0 ? 0 : 1);
             int status = -1;
             return CheckStep(maker > 0 && waitpid(maker, &status, 0) == maker && WIFEXITED(status) &&
                                  WEXITSTATUS(status) == 0,
                              "a child that makes a zero-filled directory and ends");
         },
         "! Chatting server started !\n", MADE},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        if (!RowIsSetUp(c.arrange(), c.title, skipped)) continue;
        [&] {  // an ASSERT ends this row only
            const int msq_before = ReadDirectory().msq_id;
            // Its first line, whichever it is: a server that refuses ends the row at once.
            Terminal server(SERVER, {"server"});
            ASSERT_TRUE(WaitUntil([&] { return server.Screen().find('\n') != std::string::npos; }));
            ASSERT_EQ(server.Screen(), c.first_line);
            ASSERT_TRUE(WaitBlockedInMsgrcv(server.Pid()));
            const ProcessDir dir = ReadDirectory();
            ASSERT_EQ(dir.server_pid, server.Pid()) << "the directory names the server that serves";
            ASSERT_EQ(dir.msq_id, QueueId(MSQ_KEY)) << "and a queue that is there";
            if (c.queue != MADE) {
                EXPECT_EQ(dir.msq_id == msq_before, c.queue == SAME);
            }
            EXPECT_EQ(QueueMode(dir.msq_id), 0600);
            RunningClient alice("alice");
            ASSERT_TRUE(server.WaitFor("# [alice] has entered. #\n")) << server.Screen();
            Leave(alice);
            EXPECT_TRUE(server.WaitFor("# [STRANGER] Disconnect... #\n"));
            server.Signal(SIGINT);
            EXPECT_EQ(server.WaitExit(), 0);
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
    SKIP_IF_ROWS_SKIPPED(skipped);
}

// A directory naming another account's process as its server, which cannot be this account's
// server: the chat is taken over. An ordinary account may not signal pid 1; root may signal
// anyone, so there the chat and its server are user nobody's.
TEST_F(ServerTest, ServerOfAnotherAccountIsGone) {
    constexpr int NOBODY = 65534;
    TerminalOptions options;
    if (UserIsMapped(NOBODY)) {
        options.uid = NOBODY;
        options.gid = NOBODY;
        const pid_t maker = fork();
        if (maker == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
            _exit(ShmInit(1) >= 0 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(maker, &status, 0), maker);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody's directory naming pid 1";
    } else {
        ASSERT_EQ(kill(1, 0), -1);
        ASSERT_EQ(errno, EPERM) << "pid 1 is another account's";
        ASSERT_GE(ShmInit(1), 0);
    }
    Terminal server(SERVER, {"server"}, options);
    ASSERT_TRUE(server.WaitFor("Info: already server or shared memory exist\n")) << server.Screen();
    ASSERT_TRUE(WaitBlockedInMsgrcv(server.Pid()));
    EXPECT_EQ(ReadDirectory().server_pid, server.Pid());
    server.Signal(SIGINT);
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Two servers at the same moment: the first held at each point of its start (its directory
// checked there) while the second runs. Exactly one serves, the other ends with status 1 and
// the line that names it, and a client joins the one that serves.
TEST_F(ServerTest, TwoServersAtTheSameMoment) {
    enum Serves { FIRST, SECOND };
    enum Found { NOTHING, ZERO_FILLED, NO_SERVER_NAMED, WHOLE, DEAD_SERVERS };
    const struct {
        const char* title;
        bool dead_servers_chat;  // a chat of a server that is gone is there before
        const char* pause;
        Found at_stop;
        Serves serves;
    } cases[] = {
        {"the first before it looks", false, "shmget", NOTHING, SECOND},
        {"the first before it makes the directory", false, "shmget:2", NOTHING, SECOND},
        {"the first with its directory made, still zero-filled", false, "shmat", ZERO_FILLED, FIRST},
        {"the first before it makes the queue", false, "msgget:2", ZERO_FILLED, FIRST},
        {"the first before it names itself", false, "directory-filled", NO_SERVER_NAMED, FIRST},
        {"the first with its directory whole, before its checks", false, "msgctl", WHOLE, FIRST},
        {"both take over a dead server's chat: the first before it names itself", true, "msgctl",
         DEAD_SERVERS, SECOND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            const pid_t dead = ReapedPid();
            if (c.dead_servers_chat) {
                ASSERT_GE(ShmInit(dead), 0);
            }
            Terminal first(SERVER, {"server"}, PauseBefore(c.pause));
            ASSERT_TRUE(WaitStopped(first.Pid()));
            const int shm_id = SegmentId(SHM_KEY);
            const ProcessDir dir = ReadDirectory();
            switch (c.at_stop) {
                case NOTHING: EXPECT_EQ(shm_id, -1); break;
                case ZERO_FILLED:
                    EXPECT_GE(shm_id, 0);
                    EXPECT_EQ(dir.server_pid, 0);
                    EXPECT_EQ(dir.proc1.p_id, 0) << "not yet written";
                    break;
                case NO_SERVER_NAMED:
                    EXPECT_EQ(dir.server_pid, 0);
                    EXPECT_EQ(dir.msq_id, QueueId(MSQ_KEY));
                    EXPECT_EQ(dir.proc1.p_id, -1);
                    break;
                case WHOLE: EXPECT_EQ(dir.server_pid, first.Pid()); break;
                case DEAD_SERVERS: EXPECT_EQ(dir.server_pid, dead); break;
            }
            Terminal second(SERVER, {"server"});
            const std::string served_line =
                c.dead_servers_chat ? "Info: already server or shared memory exist\n" : STARTED;
            if (c.serves == FIRST) {
                EXPECT_EQ(second.WaitExit(), 1);
                EXPECT_EQ(second.Screen(),
                          "Error: a server is already running (pid " + std::to_string(first.Pid()) + ")\n");
                ContinueProcess(first.Pid());
                ASSERT_TRUE(first.WaitFor(served_line));
            } else {
                ASSERT_TRUE(second.WaitFor(served_line));
                ASSERT_TRUE(WaitBlockedInMsgrcv(second.Pid()));
                ContinueProcess(first.Pid());
                EXPECT_EQ(first.WaitExit(), 1);
                EXPECT_EQ(first.Screen(),
                          "Error: a server is already running (pid " + std::to_string(second.Pid()) + ")\n");
            }
            Terminal& serving = c.serves == FIRST ? first : second;
            ASSERT_TRUE(WaitBlockedInMsgrcv(serving.Pid()));
            EXPECT_EQ(ReadDirectory().server_pid, serving.Pid());
            EXPECT_EQ(serving.Screen(), served_line);
            {
                RunningClient alice("alice");
                EXPECT_TRUE(serving.WaitFor("# [alice] has entered. #\n"));
                Leave(alice);
            }
            EXPECT_TRUE(serving.WaitFor("# [STRANGER] Disconnect... #\n"));
            serving.Signal(SIGINT);
            EXPECT_EQ(serving.WaitExit(), 0);
        }();
    }
}

// A server started after one that was killed (SIGKILL: no shutdown) serves the chat it left:
// the directory names the new server, a gone client's slot is free, and a live client keeps
// its slot and is served.
TEST_F(ServerTest, ServerAfterAKilledOneTakesOver) {
    auto first = std::make_unique<RunningServer>();
    RunningClient alice("alice");
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {first->Pid(), alice.receiver}));
    ProcessDir dir = ReadDirectory();
    ASSERT_EQ(dir.proc1.p_id, alice.Sender());
    dir.proc2 = ProcessInfoFactory(ReapedPid(), "ghost");  // a client that is gone
    WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
    first->term.Signal(SIGKILL);
    EXPECT_EQ(first->term.WaitExit(), 128 + SIGKILL);
    first.reset();

    RunningServer second("Info: already server or shared memory exist\n");
    EXPECT_EQ(second.term.Screen(), "Info: already server or shared memory exist\n");
    const ProcessDir after = ReadDirectory();
    EXPECT_EQ(after.server_pid, second.Pid()) << "the directory names the server that serves";
    EXPECT_EQ(after.msq_id, msq_id);
    EXPECT_EQ(after.proc1.p_id, alice.Sender()) << "the live client keeps its slot";
    EXPECT_EQ(std::string(after.proc1.p_name), "alice");
    EXPECT_EQ(after.proc2.p_id, -1) << "the dead client's slot is free";
    EXPECT_EQ(after.proc2.p_name[0], '\0');
    ASSERT_TRUE(AllWaiting({second.Pid(), alice.receiver}));
    Leave(alice);
    EXPECT_TRUE(second.term.WaitFor("# [STRANGER] Disconnect... #\n"));
    second.Stop();
    EXPECT_EQ(CountIpcObjects(), 0u);
}
// After a takeover (the first server ended by SIGTERM or SIGKILL, so the chat stays) with 0, 1
// or 2 clients in: the new server prints nothing for those in and counts them present, and
// every later arrival prints one arrival line and one pair line naming the two present, the
// earlier arrival first, also after leaves, rejoins and kills.
TEST_F(ServerTest, ArrivalsAfterATakeoverNameTheTwoPresent) {
    enum Act { JOIN, LEAVE, KILL };
    struct Step {
        Act act;
        std::string name;
    };
    const struct {
        const char* title;
        std::vector<std::string> in;  // joined under the first server, in this order
        std::vector<Step> steps;      // under the second
    } scenarios[] = {
        {"nobody in",
         {},
         {{JOIN, "alice"}, {JOIN, "bob"}, {LEAVE, "alice"}, {JOIN, "carol"}, {KILL, "bob"}, {JOIN, "alice"}}},
        {"one in",
         {"alice"},
         {{JOIN, "bob"}, {LEAVE, "bob"}, {JOIN, "bob"}, {KILL, "alice"}, {JOIN, "carol"}, {LEAVE, "carol"},
          {JOIN, "alice"}}},
        {"two in",
         {"alice", "bob"},
         {{LEAVE, "alice"}, {JOIN, "carol"}, {KILL, "bob"}, {JOIN, "bob"}, {LEAVE, "carol"}, {JOIN, "alice"}}},
    };
    const std::string ALREADY = "Info: already server or shared memory exist\n";
    for (const int end : {SIGTERM, SIGKILL}) {
        for (const auto& c : scenarios) {
            SCOPED_TRACE(std::string(c.title) + (end == SIGTERM ? ", the first server ended by SIGTERM"
                                                                : ", the first server ended by SIGKILL"));
            const CaseNamespace case_namespace;
            [&] {  // an ASSERT ends this row only
                std::vector<std::pair<std::string, std::unique_ptr<RunningClient>>> clients;  // arrival order
                auto first = std::make_unique<RunningServer>();
                const int msq_id = QueueId(MSQ_KEY);
                pid_t server_pid = first->Pid();
                // Every sender waits for input, the queue is empty, every receiver waits.
                const auto quiet = [&] {
                    for (const auto& [name, client] : clients)
                        if (!WaitUntil([&] { return WaitsForInput(client->Sender()); })) return false;
                    if (!WaitUntil([msq_id] { return QueueCount(msq_id) == 0; })) return false;
                    for (const auto& [name, client] : clients)
                        if (!WaitBlockedInMsgrcv(client->receiver)) return false;
                    return WaitBlockedInMsgrcv(server_pid);
                };
                for (const auto& name : c.in) {
                    clients.emplace_back(name, std::make_unique<RunningClient>(name));
                    ASSERT_TRUE(quiet());
                }
                first->term.Signal(end);
                EXPECT_EQ(first->term.WaitExit(), 128 + end);
                EXPECT_TRUE(first->term.WaitAllGone());
                first.reset();

                RunningServer second(ALREADY.c_str());
                server_pid = second.Pid();
                ASSERT_TRUE(quiet());
                std::string expected = ALREADY;
                for (const Step& step : c.steps) {
                    SCOPED_TRACE((step.act == JOIN ? "join " : step.act == LEAVE ? "leave " : "kill ") + step.name);
                    auto at = std::find_if(clients.begin(), clients.end(), [&](const auto& in) { return in.first == step.name; });
                    if (step.act == JOIN) {
                        ASSERT_EQ(at, clients.end());
                        clients.emplace_back(step.name, std::make_unique<RunningClient>(step.name));
                        expected += "# [" + step.name + "] has entered. #\n";
                        if (clients.size() == 2)
                            expected += "# [" + clients[0].first + "] & [" + clients[1].first + "] enjoy chatting\n";
                    } else {
                        ASSERT_NE(at, clients.end());
                        if (step.act == LEAVE) {
                            Leave(*at->second);
                            expected += "# [STRANGER] Disconnect... #\n";
                        } else {
                            at->second->term.Signal(SIGKILL);
                            EXPECT_EQ(at->second->term.WaitExit(), 128 + SIGKILL);
                            EXPECT_TRUE(at->second->term.WaitAllGone());
                        }
                        clients.erase(at);
                    }
                    ASSERT_TRUE(quiet());
                    ASSERT_TRUE(second.term.Settled());
                    ASSERT_EQ(second.term.Screen(), expected);
                }
                second.Stop();
                for (auto& [name, client] : clients) ExpectChatEnded(*client);
                EXPECT_EQ(CountIpcObjects(), 0u);
            }();
        }
    }
}

// Two clients that register just as a server starts, new or taking over a killed server's chat:
// the server held once it has named itself (after its first line, before its first receive),
// alice and then bob held with their slots named, before their looks and notices; then the
// server goes on to its receive, and the clients to their notices. Both are arrivals of this
// server: two arrival lines and the pair line (docs/design.md, The table of entered names).
TEST_F(ServerTest, ClientsThatJoinAsTheServerStartsArePaired) {
    const std::string ALREADY = "Info: already server or shared memory exist\n";
    for (const bool takeover : {false, true}) {
        SCOPED_TRACE(takeover ? "a killed server's chat taken over" : "a new chat");
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            if (takeover) {
                RunningServer first;
                first.term.Signal(SIGKILL);
                EXPECT_EQ(first.term.WaitExit(), 128 + SIGKILL);
            }
            const std::string first_line = takeover ? ALREADY : STARTED;
            Terminal server(SERVER, {"server"}, PauseBefore("server-named"));
            ASSERT_TRUE(WaitStopped(server.Pid())) << server.Screen();
            ASSERT_EQ(server.Screen(), first_line);
            ASSERT_EQ(ReadDirectory().server_pid, server.Pid()) << "named, so clients may register";
            Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, PauseBefore("slot-named"));
            ASSERT_TRUE(WaitStopped(alice.Pid()));
            Terminal bob(CLIENT_PROGRAM, {"client", "bob"}, PauseBefore("slot-named"));
            ASSERT_TRUE(WaitStopped(bob.Pid()));
            const ProcessDir in = ReadDirectory();
            EXPECT_EQ(in.proc1.p_id, alice.Pid());
            EXPECT_EQ(std::string(in.proc1.p_name, strnlen(in.proc1.p_name, sizeof in.proc1.p_name)), "alice");
            EXPECT_EQ(in.proc2.p_id, bob.Pid());
            EXPECT_EQ(std::string(in.proc2.p_name, strnlen(in.proc2.p_name, sizeof in.proc2.p_name)), "bob");

            ContinueProcess(server.Pid());
            ASSERT_TRUE(WaitBlockedInMsgrcv(server.Pid()));
            // alice's notice out before bob goes on, so that it comes first.
            ContinueProcess(alice.Pid());
            ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
            ContinueProcess(bob.Pid());
            ASSERT_TRUE(bob.WaitFor(CLIENT_STARTED)) << bob.Screen();
            const pid_t alice_receiver = WaitOnlyChild(alice.Pid());
            const pid_t bob_receiver = WaitOnlyChild(bob.Pid());
            ASSERT_TRUE(Quiet(QueueId(MSQ_KEY), {server.Pid(), alice_receiver, bob_receiver}, {alice.Pid(), bob.Pid()}));
            ASSERT_TRUE(server.Settled());
            EXPECT_EQ(server.Screen(), first_line +
                                           "# [alice] has entered. #\n"
                                           "# [bob] has entered. #\n"
                                           "# [alice] & [bob] enjoy chatting\n");
            for (Terminal* client : {&alice, &bob}) {
                client->TypeLine("exit");
                EXPECT_EQ(client->WaitExit(), 0);
            }
            EXPECT_TRUE(server.WaitFor("# [STRANGER] Disconnect... #\n", 2));
            server.Signal(SIGINT);
            EXPECT_EQ(server.WaitExit(), 0);
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// A client started while the server is held before it names itself in its new directory: it
// claims nothing, and is refused after its wait, or joins once the chat is served (held in its
// wait while the server goes on). A server killed there leaves the directory half made; the
// next one serves, and two clients chat.
TEST_F(ServerTest, ClientWhileTheDirectoryIsBeingMade) {
    for (const bool served_meanwhile : {false, true}) {
        SCOPED_TRACE(served_meanwhile ? "the chat served during the client's wait" : "no server comes");
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            auto first = std::make_unique<Terminal>(SERVER, std::vector<std::string>{"server"},
                                                    PauseBefore("directory-filled"));
            ASSERT_TRUE(WaitStopped(first->Pid()));
            ASSERT_EQ(ReadDirectory().server_pid, 0) << "the directory names no server yet";
            if (served_meanwhile) {
                Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, PauseBefore("server-awaited"));
                ASSERT_TRUE(WaitStopped(alice.Pid())) << "the client waits for the chat";
                EXPECT_EQ(ReadDirectory().proc1.p_id, -1) << "and has claimed nothing";
                EXPECT_EQ(ReadDirectory().proc2.p_id, -1);
                ContinueProcess(first->Pid());
                ASSERT_TRUE(first->WaitFor(STARTED));
                ContinueProcess(alice.Pid());
                ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
                EXPECT_TRUE(first->WaitFor("# [alice] has entered. #\n"));
                EXPECT_EQ(ReadDirectory().proc1.p_id, alice.Pid());
                alice.TypeLine("exit");
                EXPECT_EQ(alice.WaitExit(), 0);
                EXPECT_TRUE(first->WaitFor("# [STRANGER] Disconnect... #\n"));
                first->Signal(SIGINT);
                EXPECT_EQ(first->WaitExit(), 0);
                return;
            }
            {
                Terminal alice(CLIENT_PROGRAM, {"client", "alice"});
                EXPECT_EQ(alice.WaitExit(), 1);
                EXPECT_EQ(alice.Screen(), "The process can not be executed.\nError\nNo server is running.\n");
                EXPECT_TRUE(alice.WaitAllGone());
            }
            const ProcessDir held = ReadDirectory();
            EXPECT_EQ(held.proc1.p_id, -1) << "the refused client claimed nothing";
            EXPECT_EQ(held.proc2.p_id, -1);
            first->Signal(SIGKILL);
            EXPECT_EQ(first->WaitExit(), 128 + SIGKILL);
            first.reset();
            RunningServer next;  // the half-made directory removed, a new one made
            EXPECT_EQ(ReadDirectory().server_pid, next.Pid());
            {
                RunningClient alice("alice");
                RunningClient bob("bob");
                ASSERT_TRUE(Quiet(QueueId(MSQ_KEY), {next.Pid(), alice.receiver, bob.receiver}));
                alice.term.TypeLine("hello");
                EXPECT_TRUE(bob.term.WaitFor("[alice]: hello\n")) << bob.term.Screen();
                bob.term.TypeLine("hi");
                EXPECT_TRUE(alice.term.WaitFor("[bob]: hi\n")) << alice.term.Screen();
                Leave(alice);
                Leave(bob);
            }
            next.Stop();
        }();
    }
}
