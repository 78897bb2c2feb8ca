// The chat client, end to end: a real server and clients on terminals.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chat_records.h"
#include "chat_session.h"
#include "namespace.h"
#include "pause_before.h"
#include "procdir.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

class ClientTest : public IpcTest {};

std::string Slot1Name() {
    const ProcessDir dir = ReadDirectory();
    return std::string(dir.proc1.p_name, strnlen(dir.proc1.p_name, sizeof dir.proc1.p_name));
}

bool BothSlotsFree() {
    const ProcessDir dir = ReadDirectory();
    return dir.proc1.p_id == -1 && dir.proc2.p_id == -1;
}

// True when screen holds the receiver's two lines for a failed receive on
// msq_id: the first with the address of a variable (%p), then buffer.
bool HasReceiveError(const std::string& screen, int msq_id, const std::string& buffer) {
    const std::string head = "error : msgrcv error [msg_id " + std::to_string(msq_id) + ", 0x";
    const auto at = screen.find(head);
    if (at == std::string::npos) return false;
    auto end = at + head.size();
    const auto digits = end;
    while (end < screen.size() && std::isxdigit(static_cast<unsigned char>(screen[end]))) ++end;
    const std::string tail = "]\nerrored buffer data : [" + buffer + "]\n";
    return end > digits && screen.compare(end, tail.size(), tail) == 0;
}

// The process that sent the last record to the queue msq_id (msg_lspid), or -1.
pid_t LastSender(int msq_id) {
    msqid_ds info{};
    return msgctl(msq_id, IPC_STAT, &info) == 0 ? info.msg_lspid : -1;
}

}  // namespace

TEST_F(ClientTest, RefusesWrongCommandLines) {
    RunningServer server;
    const auto directory = ReadSegment(SegmentId(SHM_KEY));
    const std::string usage = "usage: client USER_ID\n";
    const struct {
        std::vector<std::string> argv;
        std::string screen;
        std::string error;  // standard error
    } cases[] = {
        {{"client"}, "argument mismatch\n", usage},
        {{"client", "alice", "bob"}, "argument mismatch\n", usage},
        // As the launcher starts it: its usage names it by its argv[0].
        {{"hello", "my", "name", "is", "dovrak"}, "argument mismatch\n", "usage: hello USER_ID\n"},
        {{"client", "abcdefghijk"}, "The user id is too long: at most 10 bytes.\n", ""},
        {{"client", ""}, "The user id is empty.\n", ""},
        {{"client", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}, "The user id is too long: at most 10 bytes.\n", ""},  // 12 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.size() == 2 ? "user id \"" + c.argv[1] + "\"" : std::to_string(c.argv.size()));
        Terminal term(CLIENT_PROGRAM, c.argv);
        EXPECT_EQ(term.WaitExit(), 255);
        EXPECT_TRUE(term.WaitAllGone()) << "no receiver process is left";
        EXPECT_EQ(term.Screen(), c.screen);
        EXPECT_EQ(term.Stderr(), c.error);
    }
    EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory) << "the directory is unchanged";
    EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 0u) << "nothing was sent";
    server.Stop();
}

TEST_F(ClientTest, TenByteUserIdIsAccepted) {
    RunningServer server;
    for (const std::string id : {"abcdefghij", "\u00e9\u00e9\u00e9\u00e9\u00e9"}) {
        RunningClient client(id);
        EXPECT_EQ(Slot1Name(), id);
        Leave(client);
    }
    server.Stop();
}

TEST_F(ClientTest, ReceiverCannotBeCreated) {
    RunningServer server;
    const auto directory = ReadSegment(SegmentId(SHM_KEY));
    Terminal term(CLIENT_PROGRAM, {"client", "alice"}, ForkFails());
    EXPECT_EQ(term.WaitExit(), 1);
    EXPECT_EQ(term.Screen(), "The receiver process can not be created.\n");
    EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory) << "nothing registered";
    EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 0u) << "nothing sent";
    server.Stop();
}

// The entered notice of a client alone: one copy for each receiver, the server's and its own.
// Two stand-ins that wait before the client starts (its receiver queues up behind them) take
// the two copies; no third is left on the queue.
TEST_F(ClientTest, EnteredNoticeIsOneExactCopyPerReceiver) {
    RunningServer server;
    ASSERT_TRUE(StopProcess(server.Pid()));
    const int msq_id = QueueId(MSQ_KEY);
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> takers;
    // Takers still waiting when the test fails are ended with it.
    struct EndTakers {
        std::vector<pid_t>& pids;
        ~EndTakers() {
            for (pid_t pid : pids) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } end_takers{takers};
    for (int i = 0; i < 2; ++i) {
        const pid_t taker = fork();
        if (taker == 0) {
            ChatMsg msg;
            std::memset(&msg, 0x5A, sizeof msg);
            if (msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, 0) != static_cast<ssize_t>(MSQ_BODY_SIZE)) _exit(1);
            _exit(write(results[1], &msg, sizeof msg) == sizeof msg ? 0 : 1);
        }
        takers.push_back(taker);
        ASSERT_TRUE(WaitBlockedInMsgrcv(taker));
    }
    close(results[1]);
    RunningClient alice("alice");
    while (!takers.empty()) {
        const pid_t taker = takers.front();
        int status = 0;
        ASSERT_EQ(waitpid(taker, &status, 0), taker);
        takers.erase(takers.begin());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ChatMsg msg;
        ASSERT_EQ(read(results[0], &msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
        EXPECT_TRUE(SameBytes(msg, MakeChat(CHAT_ENTERED, "alice", "startup")));
    }
    close(results[0]);
    EXPECT_EQ(QueueCount(msq_id), 0u) << "two copies, no third";
    EXPECT_TRUE(WaitBlockedInMsgrcv(alice.receiver)) << "its own receiver took none";
    ContinueProcess(server.Pid());
    Leave(alice);
    server.Stop();
}

TEST_F(ClientTest, NoServer) {
    Terminal term(CLIENT_PROGRAM, {"client", "alice"});
    EXPECT_EQ(term.WaitExit(), 1);
    EXPECT_TRUE(term.WaitAllGone());
    EXPECT_EQ(term.Screen(), "The process can not be executed.\nError\nNo server is running.\n")
        << "refused before a receiver is made";
    EXPECT_EQ(CountIpcObjects(), 0u) << "a client creates no IPC object";
}

TEST_F(ClientTest, RegistrationRefused) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    const auto directory = ReadSegment(SegmentId(SHM_KEY));
    const struct {
        const char* user_id;
        const char* lines;
    } cases[] = {
        {"alice", "The process can not be executed.\nUSER ID already in use.\n"},
        {"bob", "The process can not be executed.\nUSER ID already in use.\n"},
        {"carol", "The process can not be executed.\nError\nThe chat already has two users.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_id);
        Terminal term(CLIENT_PROGRAM, {"client", c.user_id});
        EXPECT_EQ(term.WaitExit(), 1);
        EXPECT_TRUE(term.WaitAllGone()) << "the receiver was ended";
        EXPECT_EQ(term.Screen(), c.lines);
    }
    EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory) << "the slots are unchanged";
    server.Stop();
}

// A directory whose queue is missing: the client says so and ends with status 1, its slot
// free. The queue is gone before the start, or removed right after the client took its slot
// (stopped before it looks at the queue again), and then it frees the slot first.
TEST_F(ClientTest, QueueMissingAtTheStart) {
    const struct {
        const char* title;
        const char* pause_before;  // null: the queue is gone before the start
    } cases[] = {
        {"gone before the start", nullptr},
        {"removed right after the registration", "msgctl:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ASSERT_GE(ShmInit(getpid()), 0);  // the test stands for a server that runs
            if (c.pause_before == nullptr) {
                ASSERT_TRUE(RemoveQueue(QueueId(MSQ_KEY)));
            }
            Terminal term(CLIENT_PROGRAM, {"client", "alice"},
                          c.pause_before != nullptr ? PauseBefore(c.pause_before) : TerminalOptions{});
            if (c.pause_before != nullptr) {
                ASSERT_TRUE(WaitStopped(term.Pid()));
                EXPECT_EQ(ReadDirectory().proc1.p_id, term.Pid()) << "the slot is taken";
                ASSERT_TRUE(RemoveQueue(QueueId(MSQ_KEY)));
                ContinueProcess(term.Pid());
            }
            EXPECT_EQ(term.WaitExit(), 1);
            EXPECT_TRUE(term.WaitAllGone());
            EXPECT_TRUE(BothSlotsFree());
            EXPECT_EQ(QueueId(MSQ_KEY), -1) << "the client created no queue";
            // The receiver, whose queue went, may print its two lines first.
            EXPECT_TRUE(term.WaitFor("The process can not be executed.\nThe chat queue is missing.\n"))
                << term.Screen();
            EXPECT_EQ(term.Count("CHAT> "), 0);
            ShmDrop();
        }();
    }
}

// The first line of a client's screen.
constexpr const char* CLIENT_START_LINE = "  ! Chatting client started !\n";

// A user whose id is STRANGER, the name every departure notice carries: both ways round, the
// one who stays sees the other leave once, and the leaving terminal shows no departure.
TEST_F(ClientTest, AUserCalledStrangerSeesTheOtherLeave) {
    const struct {
        const char* title;
        const char* stays;
        const char* leaves;
    } rows[] = {
        {"alice leaves, STRANGER stays", "STRANGER", "alice"},
        {"STRANGER leaves, alice stays", "alice", "STRANGER"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            RunningClient stays(row.stays);
            RunningClient leaves(row.leaves);
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), stays.receiver, leaves.receiver}, {stays.Sender(), leaves.Sender()}));
            EXPECT_TRUE(stays.term.WaitFor("\n[" + std::string(row.leaves) + "] entered.\n")) << "an arrival as any";
            leaves.term.TypeLine("bye");
            ASSERT_TRUE(stays.term.WaitFor("\n[" + std::string(row.leaves) + "]: bye\n"));
            Leave(leaves);
            ASSERT_TRUE(stays.term.WaitFor("\n[" + std::string(row.leaves) + "] Disconnect.\n"));
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), stays.receiver}, {stays.Sender()}));
            ASSERT_TRUE(stays.term.Settled());
            EXPECT_EQ(stays.term.Count("Disconnect."), 1) << stays.term.Screen();
            EXPECT_EQ(leaves.term.Count("Disconnect"), 0) << leaves.term.Screen();
            Leave(stays);
            server.Stop();
        }();
    }
}

// Every screen begins with its own start line and first prompt, before anything its receiver
// shows. Forced: alice held right after she is counted, her start line not yet out (as a
// background job under stty tostop stops there), or held between her start line and her first
// prompt, while bob joins and types: her receiver takes both and holds them, and they show once
// each after the prompt. Then twenty rounds of two clients started at the same moment: both
// screens begin so, and neither shows an arrival twice (the later of the two may join after
// the earlier's arrival went out, and then sees none).
TEST_F(ClientTest, EachScreenStartsWithItsStartLine) {
    const struct {
        const char* point;
        const char* held_screen;  // hers while she is held
        bool she_is_announced;    // her arrival went out before bob joined
    } holds[] = {
        {"client-counted", "", false},
        {"client-announced", CLIENT_START_LINE, true},
    };
    for (const auto& hold : holds) {
        SCOPED_TRACE(std::string("alice held at ") + hold.point);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, PauseBefore(hold.point));
            ASSERT_TRUE(WaitStopped(alice.Pid()));
            const pid_t receiver = WaitOnlyChild(alice.Pid());
            ASSERT_TRUE(WaitBlockedInMsgrcv(receiver));
            RunningClient bob("bob");
            const int msq_id = QueueId(MSQ_KEY);
            bob.term.TypeLine("early");
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {bob.Sender()}))
                << "her receiver took bob's arrival and word";
            ASSERT_TRUE(alice.Settled());
            EXPECT_EQ(alice.Screen(), hold.held_screen) << "held until her first prompt is out";
            ASSERT_TRUE(ContinueProcess(alice.Pid()));
            ASSERT_TRUE(alice.WaitFor("\n[bob]: early\n\nCHAT> ")) << alice.Screen();
            ASSERT_TRUE(alice.Settled());
            EXPECT_EQ(alice.Screen(), std::string(CLIENT_STARTED) + "\n[bob] entered.\n\nCHAT> \n[bob]: early\n\nCHAT> ");
            if (!hold.she_is_announced) {
                ASSERT_TRUE(bob.term.WaitFor("\n[alice] entered.\n"));
            }
            alice.TypeLine("exit");
            EXPECT_EQ(alice.WaitExit(), 0);
            EXPECT_TRUE(alice.WaitAllGone());
            Leave(bob);
            server.Stop();
        }();
    }
    const CaseNamespace case_namespace;
    RunningServer server;
    char gate[] = "/tmp/ipcchat-gate-XXXXXX";
    ASSERT_NE(mkdtemp(gate), nullptr);
    const std::string fifo = std::string(gate) + "/go";
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        [&] {  // an ASSERT ends this round only
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Each waits at the gate, then execs the client: opening the gate starts both.
            const auto at_gate = [&](const char* id) {
                return std::vector<std::string>{"sh", "-c", ": < \"$1\"; exec \"$0\" \"$2\"", CLIENT_PROGRAM, fifo, id};
            };
            Terminal a("/bin/sh", at_gate("a"));
            Terminal b("/bin/sh", at_gate("b"));
            ASSERT_TRUE(WaitUntil([&] { return SleepingIn(a.Pid()) == SYS_openat && SleepingIn(b.Pid()) == SYS_openat; }));
            const int go = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(go, 0);
            close(go);
            unlink(fifo.c_str());
            for (Terminal* t : {&a, &b}) {
                ASSERT_TRUE(t->WaitFor(CLIENT_START_LINE)) << t->Screen();
            }
            ASSERT_TRUE(WaitUntil([&] { return a.Count("[b] entered.") + b.Count("[a] entered.") >= 1; }))
                << "the earlier sees the later arrive";
            for (Terminal* t : {&a, &b}) {
                ASSERT_TRUE(t->Settled());
                EXPECT_TRUE(t->Screen().starts_with(CLIENT_STARTED)) << t->Screen();
                EXPECT_LE(t->Count("entered."), 1) << t->Screen();
                kill(t->Pid(), SIGKILL);
                t->WaitExit();
                EXPECT_TRUE(t->WaitAllGone());
            }
        }();
    }
    unlink(fifo.c_str());
    rmdir(gate);
    server.Stop();
}

TEST_F(ClientTest, TwoPeopleChat) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    ASSERT_TRUE(alice.term.WaitFor("\n[bob] entered.\n\nCHAT> ")) << "the prompt after an arrival is flushed";

    const struct {
        RunningClient* from;
        RunningClient* to;
        const char* word;
    } turns[] = {
        {&alice, &bob, "hello"}, {&bob, &alice, "hi"}, {&alice, &bob, "how"},
        {&alice, &bob, "are"},   {&alice, &bob, "you"}, {&bob, &alice, "startup"},
        {&bob, &alice, "STRANGER"}, {&alice, &bob, "\x1b[31mred"},
    };
    for (const auto& t : turns) {
        SCOPED_TRACE(t.word);
        [&] {  // an ASSERT ends this row only
            ASSERT_TRUE(AllWaiting({server.Pid(), alice.receiver, bob.receiver}));
            t.from->term.TypeLine(t.word);
            const std::string from = t.from == &alice ? "alice" : "bob";
            const std::string shown = t.word[0] == '\x1b' ? "^" + std::string("[") + (t.word + 1) : t.word;
            EXPECT_TRUE(t.to->term.WaitFor("\n[" + from + "]: " + shown + "\n\nCHAT> "));
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {t.from->Sender()}));
        }();
    }
    // Each line was shown exactly once, in order, and never on its writer's
    // terminal; the server printed none of them.
    EXPECT_EQ(bob.term.Count("[alice]: "), 5) << bob.term.Screen();
    EXPECT_EQ(bob.term.Count("\x1b"), 0) << "an escape sequence is shown, not obeyed";
    EXPECT_EQ(alice.term.Count("[bob]: "), 3);
    EXPECT_EQ(alice.term.Count("[alice]"), 0);
    EXPECT_EQ(bob.term.Count("[bob]"), 0);
    const std::string shown = bob.term.Screen();
    EXPECT_LT(shown.find("[alice]: hello"), shown.find("[alice]: how"));
    EXPECT_LT(shown.find("[alice]: how"), shown.find("[alice]: are"));
    EXPECT_LT(shown.find("[alice]: are"), shown.find("[alice]: you"));
    EXPECT_EQ(alice.term.Count("startup\n\nCHAT> "), 1) << "\"startup\" typed is a chat line";
    EXPECT_EQ(server.term.Count("hello"), 0);

    Leave(alice);
    Leave(bob);
    server.Stop();
}

TEST_F(ClientTest, WordsOfALineEachGetAPrompt) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    // Only bob's receiver takes records: it gets all three copies of each.
    ASSERT_TRUE(StopProcess(server.Pid()));
    ASSERT_TRUE(StopProcess(alice.receiver));
    ASSERT_TRUE(AllWaiting({bob.receiver}));
    alice.term.TypeLine("one two");
    ASSERT_TRUE(bob.term.WaitFor("[alice]: two\n\nCHAT> ", 3));
    const std::string one = "\n[alice]: one\n\nCHAT> ", two = "\n[alice]: two\n\nCHAT> ";
    EXPECT_NE(bob.term.Screen().find(one + one + one + two + two + two), std::string::npos) << bob.term.Screen();
    // The sender prompted again before it took the second word.
    EXPECT_TRUE(alice.term.WaitFor("one two\nCHAT> CHAT> "));
    ContinueProcess(server.Pid());
    ContinueProcess(alice.receiver);
    server.Stop();
}

// Records that a client puts on the queue, read off raw while no process of
// the chat receives: one copy of each for each receiver of a client alone,
// the server's and its own, sent once the wait for them has run out.
TEST_F(ClientTest, RecordsOnTheQueue) {
    const std::string a259(259, 'a'), b41(41, 'b');
    const struct {
        const char* title;
        std::string typed;
        std::vector<std::string> texts;  // one record each
    } cases[] = {
        {"a word", "hello", {"hello"}},
        {"a 300-character run", a259 + b41, {a259, b41}},
        {"look-alikes of exit", "Exit exit.", {"Exit", "exit."}},
        {"escape sequences", "\x1b[31mred", {"\x1b[31mred"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            RunningClient alice("alice");
            ASSERT_TRUE(StopProcess(server.Pid()));
            ASSERT_TRUE(StopProcess(alice.receiver));
            const int msq_id = QueueId(MSQ_KEY);
            alice.term.TypeLine(c.typed);
            ASSERT_TRUE(alice.term.WaitFor("CHAT> ", 1 + static_cast<int>(c.texts.size())));
            const auto records = TakeAll(msq_id);
            ASSERT_EQ(records.size(), 2 * c.texts.size());
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_TRUE(SameBytes(records[i], MakeChat(CHAT_LINE, "alice", c.texts[i / 2])))
                    << "record " << i << ": every field, and zeros after the strings";
            }
            alice.term.TypeLine("exit");
            EXPECT_EQ(alice.term.WaitExit(), 0);
            const auto notices = TakeAll(msq_id);
            ASSERT_EQ(notices.size(), 2u) << "two copies of the disconnect notice";
            for (const auto& n : notices) EXPECT_TRUE(SameBytes(n, MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")));
            ContinueProcess(server.Pid());
            server.Stop();
        }();
    }
}

// "exit": the notice goes out while alice is still registered, and her slot is freed only after
// the pause, which lasts a second. She is held in the pause (at its pause point) until bob has
// shown her departure: his receiver found her name in the directory.
TEST_F(ClientTest, ExitPausesWhileStillRegistered) {
    ChatOfTwo chat(PauseBefore("goodbye-pause"));
    auto& [server, alice, bob, msq_id] = chat;
    const auto typed = Clock::now();
    alice.term.TypeLine("exit");
    ASSERT_TRUE(WaitStopped(alice.Sender())) << "in the goodbye's pause";
    EXPECT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
    EXPECT_EQ(ReadDirectory().proc1.p_id, alice.Sender()) << "still registered";
    ASSERT_TRUE(ContinueProcess(alice.Sender()));
    EXPECT_EQ(alice.term.WaitExit(), 0);
    EXPECT_GE(Clock::now() - typed, 1s) << "the pause lasts a second";
    EXPECT_TRUE(alice.term.WaitAllGone());
    const ProcessDir dir = ReadDirectory();
    EXPECT_EQ(dir.proc1.p_id, -1) << "alice's slot is free";
    EXPECT_EQ(dir.proc2.p_id, bob.Sender());
    EXPECT_TRUE(server.term.WaitFor("# [STRANGER] Disconnect... #\n"));
    // The leaving terminal never shows a departure, and shows nothing after
    // "exit".
    EXPECT_EQ(alice.term.Count("Disconnect"), 0);
    EXPECT_EQ(alice.term.Count("remove process info"), 0);
    Leave(bob);
    server.Stop();
}

// Every way alice leaves while bob chats: one goodbye (none when killed), the status a shell
// shows, no process left, her slot free (when killed, once anyone registers), her id and a new
// one let in after; her goodbye held at its pause point (docs/tests.md, The client's cases).
TEST_F(ClientTest, WaysToLeave) {
    struct Row {
        const char* title;
        void (*leave)(Terminal&);
        int status;
        bool says_goodbye;
        bool terminal_open;  // through the goodbye
    };
    std::vector<Row> rows;
    for (const LeaveWay& way : LEAVE_WAYS) rows.push_back({way.title, way.leave, way.status, true, true});
    rows.insert(rows.end(), {
        {"the terminal closed", [](Terminal& t) { t.Hangup(); }, 128 + SIGHUP, true, false},
        {"the terminal closed while the client is stopped",
         [](Terminal& t) {
             t.Suspend();
             EXPECT_TRUE(t.WaitSuspended()) << "the shell has seen the job stop";
             t.Hangup();
         },
         128 + SIGHUP, true, false},
        // Held in the pause of the goodbye that "exit" began, the hang-up stays pending: the
        // shell continues no job that Ctrl-Z did not stop, and the pause then takes it.
        {"the terminal closed in the goodbye's pause",
         [](Terminal& t) {
             t.TypeLine("exit");
             EXPECT_TRUE(WaitStopped(t.Pid()));
             t.Hangup();
             EXPECT_EQ(ProcessState(t.Pid()), 'T') << "still held at its pause point";
             EXPECT_TRUE(Pending(t.Pid(), SIGHUP));
         },
         128 + SIGHUP, true, false},
        {"SIGKILL to the sender", [](Terminal& t) { t.Signal(SIGKILL); }, 128 + SIGKILL, false, true},
        {"a burst of SIGINTs",
         [](Terminal& t) {
             for (int i = 0; i < 5; ++i) t.Signal(SIGINT);
             t.Interrupt();
         },
         128 + SIGINT, true, true},
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ChatOfTwo chat(PauseBefore("goodbye-pause"));
            auto& [server, alice, bob, msq_id] = chat;
            row.leave(alice.term);
            const int departures = row.says_goodbye ? 1 : 0;
            if (row.says_goodbye) {
                // Bob's line shows the notice went out; only the pause point stops her after it.
                ASSERT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
                ASSERT_TRUE(WaitStopped(alice.Sender())) << "in the goodbye's pause";
                EXPECT_EQ(ReadDirectory().proc1.p_id, alice.Sender()) << "her slot is hers until the pause ends";
                if (row.terminal_open) {
                    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}));
                    bob.term.TypeLine("still");
                    EXPECT_TRUE(alice.term.WaitFor("\n[bob]: still\n\nCHAT> ")) << "shown during the pause";
                }
                ASSERT_TRUE(ContinueProcess(alice.Sender()));
            }
            EXPECT_EQ(alice.term.WaitExit(), row.status);
            EXPECT_TRUE(alice.term.WaitAllGone()) << "no process of hers is left";
            if (row.says_goodbye) {
                EXPECT_TRUE(server.term.WaitFor("# [STRANGER] Disconnect... #\n"));
                EXPECT_EQ(ReadDirectory().proc1.p_id, -1) << "her slot is free";
            }
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
            ASSERT_TRUE(bob.term.Settled());
            EXPECT_EQ(bob.term.Count("Disconnect"), departures) << bob.term.Screen();
            EXPECT_EQ(server.term.Count("Disconnect"), departures) << server.term.Screen();
            EXPECT_EQ(alice.term.Count("Disconnect"), 0) << alice.term.Screen();
            EXPECT_EQ(alice.term.Count(REMOVE_FAILED), 0) << "one goodbye, whose slot was there to free";
            // Her user id, then a new one, let in again.
            for (const char* id : {"alice", "carol"}) {
                RunningClient again(id);
                EXPECT_TRUE(bob.term.WaitFor("\n[" + std::string(id) + "] entered.\n"));
                Leave(again);
            }
            Leave(bob);
            server.Stop();
        }();
    }
}

// Ctrl-Z stops the sender and the shell takes the terminal; the receiver goes on taking its
// copies and holds what it would show: nothing lands on the shell, and after "fg" each of the
// other user's words shows once, in order. The client then chats as before.
TEST_F(ClientTest, CtrlZLosesNothing) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    EXPECT_TRUE(WaitBlockedInMsgrcv(alice.receiver)) << "the receiver is not stopped";
    const std::size_t stopped_at = alice.term.Screen().size();
    const std::vector<std::string> words = {"one", "two", "three", "four", "five"};
    bob.term.TypeLine("one two three four five");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Screen().substr(stopped_at).find("[bob]"), std::string::npos)
        << "nothing onto the shell: " << alice.term.Screen().substr(stopped_at);
    alice.term.Resume();
    ASSERT_TRUE(alice.term.WaitFor("[bob]: five"));
    ASSERT_TRUE(alice.term.Settled());
    const std::string shown = alice.term.Screen().substr(stopped_at);
    std::size_t last = 0;
    for (const std::string& word : words) {
        EXPECT_EQ(alice.term.Count("\n[bob]: " + word + "\n", stopped_at), 1) << shown;
        const std::size_t where = shown.find("\n[bob]: " + word + "\n");
        EXPECT_TRUE(where != std::string::npos && where >= last) << "in order: " << shown;
        last = where == std::string::npos ? last : where;
    }
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
    alice.term.TypeLine("back");
    EXPECT_TRUE(bob.term.WaitFor("\n[alice]: back\n"));
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// Ctrl-Z or "fg" of alice while one of bob's words is between its copies: bob held before its
// second or third msgsnd of that word, alice's receiver the last to wait, so that a receiver
// taken off the queue's waiters by the signal would miss its copy. After "fg" each word shows
// once, in order, on alice's screen, and nothing came onto the shell.
TEST_F(ClientTest, CtrlZOrFgBetweenAWordsCopies) {
    enum class Key { CtrlZ, Fg };
    const struct {
        const char* title;
        Key key;
        int words;  // bob types w1 ... wN on one line
        int word;   // held between the copies of this word,
        int copy;   // before this copy of it
    } rows[] = {
        {"Ctrl-Z before the second copy", Key::CtrlZ, 3, 1, 2},
        {"Ctrl-Z before the third copy", Key::CtrlZ, 3, 1, 3},
        {"fg before the second copy", Key::Fg, 3, 1, 2},
        {"fg before the third copy", Key::Fg, 3, 1, 3},
        {"Ctrl-Z in the middle of a paste of 30 words", Key::CtrlZ, 30, 15, 2},
        {"fg in the middle of a paste of 30 words", Key::Fg, 30, 15, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            RunningClient alice("alice");
            // bob's sends: three copies of his arrival, then three of each word.
            const int held_send = 3 + 3 * (row.word - 1) + row.copy;
            RunningClient bob("bob", PauseBefore("msgsnd:" + std::to_string(held_send)));
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
            if (row.key == Key::Fg) {
                alice.term.Suspend();
                ASSERT_TRUE(alice.term.WaitSuspended());
                ASSERT_TRUE(WaitStopped(alice.Sender()));
            }
            ASSERT_TRUE(alice.term.Settled());
            const std::size_t from = alice.term.Screen().size();
            // A stop and continue of the receiver puts it last among the waiters.
            ASSERT_TRUE(StopProcess(alice.receiver));
            ASSERT_TRUE(ContinueProcess(alice.receiver));
            ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.receiver, SIGCONT); }));
            ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
            std::string line;
            for (int w = 1; w <= row.words; ++w) line += "w" + std::to_string(w) + " ";
            bob.term.TypeLine(line);
            ASSERT_TRUE(WaitStopped(bob.Sender())) << "held before send " << held_send;
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver})) << "the copies so far taken";
            if (row.key == Key::CtrlZ) {
                alice.term.Suspend();
                ASSERT_TRUE(alice.term.WaitSuspended());
                ASSERT_TRUE(WaitStopped(alice.Sender()));
                ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.receiver, SIGTSTP); })) << "taken";
            } else {
                alice.term.Resume();
                ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.receiver, SIGCONT); })) << "taken";
            }
            ASSERT_TRUE(ContinueProcess(bob.Sender()));
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
            if (row.key == Key::CtrlZ) {
                ASSERT_TRUE(alice.term.Settled());
                EXPECT_EQ(alice.term.Count("[bob]: w" + std::to_string(row.words) + "\n", from), 0)
                    << "nothing onto the shell: " << alice.term.Screen().substr(from);
                alice.term.Resume();
            }
            ASSERT_TRUE(alice.term.WaitFor("\n[bob]: w" + std::to_string(row.words) + "\n"))
                << alice.term.Screen().substr(from);
            ASSERT_TRUE(alice.term.Settled());
            const std::string shown = alice.term.Screen().substr(from);
            std::size_t last = 0;
            for (int w = 1; w <= row.words; ++w) {
                const std::string word = "\n[bob]: w" + std::to_string(w) + "\n";
                EXPECT_EQ(alice.term.Count(word, from), 1) << word << " in " << shown;
                const std::size_t where = shown.find(word);
                EXPECT_TRUE(where != std::string::npos && where >= last) << "in order: " << shown;
                if (where != std::string::npos) last = where;
            }
            Leave(alice);
            Leave(bob);
            server.Stop();
        }();
    }
}

// "fg", and Ctrl-Z again before the receiver acts on the fg (its job thread held where it has
// taken the SIGCONT): the held line stays held, nothing lands on the shell, and the next "fg"
// shows it once, with bob's line that came meanwhile after it. Once the shell has taken the
// terminal back, and in the instant before it does (the sender stopped, the receiver's
// SIGTSTP pending: its terminal is still the job's).
TEST_F(ClientTest, CtrlZBetweenFgAndTheShowing) {
    const struct {
        const char* title;
        bool shell_took_terminal;
    } rows[] = {
        {"the shell has taken the terminal back", true},
        {"before the shell takes the terminal back", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            HeldPoint point;
            RunningClient alice("alice", point.Options("continue-taken:1+", true));
            RunningClient bob("bob");
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
            alice.term.Suspend();
            ASSERT_TRUE(alice.term.WaitSuspended());
            ASSERT_TRUE(WaitStopped(alice.Sender()));
            ASSERT_TRUE(alice.term.Settled());
            const std::size_t from = alice.term.Screen().size();
            bob.term.TypeLine("held");
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
            alice.term.Resume();
            ASSERT_TRUE(point.WaitHeld()) << "the fg's SIGCONT taken, not yet acted on";
            if (row.shell_took_terminal) {
                alice.term.Suspend();
                ASSERT_TRUE(alice.term.WaitSuspended());
                ASSERT_TRUE(WaitStopped(alice.Sender()));
            } else {
                // The sender stopped by its Ctrl-Z, the receiver's still pending.
                ASSERT_TRUE(StopProcess(alice.Sender()));
                ASSERT_EQ(kill(alice.receiver, SIGTSTP), 0);
            }
            ASSERT_TRUE(WaitUntil([&] { return Pending(alice.receiver, SIGTSTP); }));
            ASSERT_TRUE(point.Release());
            ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.receiver, SIGTSTP); })) << "the Ctrl-Z taken";
            bob.term.TypeLine("after");
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
            ASSERT_TRUE(alice.term.Settled());
            EXPECT_EQ(alice.term.Count("[bob]", from), 0) << "held: " << alice.term.Screen().substr(from);
            alice.term.Resume();
            ASSERT_TRUE(point.WaitHeld());
            ASSERT_TRUE(point.Release());
            ASSERT_TRUE(alice.term.WaitFor("\n[bob]: after\n"));
            ASSERT_TRUE(alice.term.Settled());
            const std::string echoed = row.shell_took_terminal ? "^Z" : "";  // the terminal echoes the key
            EXPECT_EQ(alice.term.Screen().substr(from), echoed + "\n[bob]: held\n\nCHAT> \n[bob]: after\n\nCHAT> ");
            Leave(alice);
            Leave(bob);
            server.Stop();
        }();
    }
}

// bob's words typed while alice's held lines show on a terminal that does not read: the
// receiver adds them to what it holds and waits on the queue again at once (the showing's write
// holds no lock), so that no copy goes past it; they show once each after the held lines.
TEST_F(ClientTest, WordsWhileTheHeldLinesShowSlowly) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(alice.term.Settled());
    const std::size_t from = alice.term.Screen().size();
    // Alice's receiver alone takes the 32 long lines (64 KiB as shown).
    ASSERT_TRUE(StopProcess(server.Pid()));
    ASSERT_TRUE(StopProcess(bob.receiver));
    const auto line = [](int number) { return "line" + std::to_string(number) + std::string(1990, 'x'); };
    for (int number = 1; number <= 32; ++number) {
        ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "bob", line(number))));
        ASSERT_TRUE(WaitUntil([&] { return QueueCount(msq_id) == 0; }));
        ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
    }
    ASSERT_TRUE(ContinueProcess(server.Pid()));
    ASSERT_TRUE(ContinueProcess(bob.receiver));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
    const pid_t job_thread = WaitOtherThread(alice.receiver);
    ASSERT_GT(job_thread, 0);
    alice.term.StopReading();
    alice.term.Resume();
    ASSERT_TRUE(WaitUntil([&] { return SleepingIn(job_thread) == SYS_write; })) << "showing, on a full terminal";
    bob.term.TypeLine("first second third");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}))
        << "alice's receiver back on the queue after each word";
    EXPECT_EQ(SleepingIn(job_thread), SYS_write) << "while the showing still waits";
    alice.term.ReadAgain();
    ASSERT_TRUE(alice.term.WaitFor("\n[bob]: third\n"));
    ASSERT_TRUE(alice.term.Settled());
    const std::string shown = alice.term.Screen().substr(from);
    for (const char* word : {"first", "second", "third"})
        EXPECT_EQ(alice.term.Count(std::string("\n[bob]: ") + word + "\n", from), 1) << word;
    EXPECT_LT(shown.find("[bob]: line32"), shown.find("[bob]: first")) << "after the held lines";
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// A client in the background that reads its terminal (a word typed at the shell): the kernel
// stops its job with SIGTTIN, which its receiver takes as a stop and holds on, still waiting on
// the queue; bob's words show once each after "fg".
TEST_F(ClientTest, ReadInTheBackgroundLosesNothing) {
    RunningServer server;
    TerminalOptions background;
    background.background = true;
    Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, background);
    ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
    const pid_t receiver = WaitOnlyChild(alice.Pid());
    ASSERT_GT(receiver, 0);
    const int msq_id = QueueId(MSQ_KEY);
    RunningClient bob("bob");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {bob.Sender()}));
    alice.TypeLine("typed");
    ASSERT_TRUE(WaitStopped(alice.Pid())) << "stopped by its read in the background";
    ASSERT_TRUE(WaitUntil([&] { return !Pending(receiver, SIGTTIN); })) << "the receiver took it";
    EXPECT_TRUE(BlockedInMsgrcv(receiver)) << "and still waits on the queue";
    bob.term.TypeLine("w1 w2 w3");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {bob.Sender()}));
    ASSERT_TRUE(alice.Settled());
    EXPECT_EQ(alice.Count("[bob]: w"), 0) << "nothing onto the shell: " << alice.Screen();
    alice.Resume();
    ASSERT_TRUE(alice.WaitFor("\n[bob]: w3\n"));
    ASSERT_TRUE(bob.term.WaitFor("\n[alice]: typed\n"));
    ASSERT_TRUE(alice.Settled());
    for (const char* word : {"w1", "w2", "w3"})
        EXPECT_EQ(alice.Count(std::string("\n[bob]: ") + word + "\n"), 1) << word << " in " << alice.Screen();
    alice.TypeLine("exit");
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    Leave(bob);
    server.Stop();
}

// Ctrl-Z that the client ignores (started under trap '' TSTP, as a job whose group is orphaned
// meets it too): its sender never stops and no SIGCONT comes, and its receiver, which took the
// stop, soon sees its job running in the foreground and shows bob's words again.
TEST_F(ClientTest, CtrlZThatTheJobIgnores) {
    RunningServer server;
    Terminal alice("/bin/sh", {"sh", "-c", "trap '' TSTP; exec \"$0\" alice", CLIENT_PROGRAM});
    ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
    const pid_t receiver = WaitOnlyChild(alice.Pid());
    ASSERT_GT(receiver, 0);
    RunningClient bob("bob");
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {alice.Pid(), bob.Sender()}));
    alice.Suspend();
    ASSERT_TRUE(WaitUntil([&] { return !Pending(receiver, SIGTSTP) && SleepingIn(alice.Pid()) != -1; }));
    bob.term.TypeLine("still");
    EXPECT_TRUE(alice.WaitFor("\n[bob]: still\n")) << alice.Screen();
    alice.TypeLine("here");
    EXPECT_TRUE(bob.term.WaitFor("\n[alice]: here\n"));
    alice.TypeLine("exit");
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    Leave(bob);
    server.Stop();
}

// A record that comes after Ctrl-Z but before the receiver's job thread has taken the stop
// (held before its wait for the job's signals): the record is held all the same, never shown
// onto the shell, and shows once after "fg".
TEST_F(ClientTest, RecordBeforeTheCtrlZIsTaken) {
    RunningServer server;
    HeldPoint point;
    RunningClient alice("alice", point.Options("job-signal-wait", true));
    ASSERT_TRUE(point.WaitHeld()) << "the job thread held before its first wait";
    RunningClient bob("bob");
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
    ASSERT_TRUE(alice.term.WaitFor("\n[bob] entered.\n"));
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(alice.term.Settled());
    const std::size_t from = alice.term.Screen().size();
    bob.term.TypeLine("pending");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
    EXPECT_TRUE(Pending(alice.receiver, SIGTSTP)) << "the stop not yet taken";
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]: pending", from), 0) << "nothing onto the shell";
    ASSERT_TRUE(point.Release());
    ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.receiver, SIGTSTP); }));
    alice.term.Resume();
    ASSERT_TRUE(alice.term.WaitFor("\n[bob]: pending\n\nCHAT> "));
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]: pending"), 1);
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// Ctrl-Z, bob's line held by alice's receiver, and "fg" (SIGCONT) just before its next wait,
// its fourth msgrcv (its arrival, bob's, bob's line, this one: Ctrl-Z ends no wait): the held
// line shows at once, with no record after it to wake the receiver.
TEST_F(ClientTest, FgJustBeforeTheReceiversWait) {
    RunningServer server;
    RunningClient alice("alice", PauseBefore("msgrcv:4", true));
    RunningClient bob("bob");
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}));
    ASSERT_TRUE(alice.term.WaitFor("\n[bob] entered.\n"));
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver)) << "the receiver goes on receiving";
    const std::size_t stopped_at = alice.term.Screen().size();
    bob.term.TypeLine("hi");
    ASSERT_TRUE(WaitStopped(alice.receiver)) << "held before its next wait";
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
    EXPECT_EQ(alice.term.Count("[bob]: hi", stopped_at), 0) << "held while the job is stopped";
    alice.term.Resume();
    EXPECT_TRUE(alice.term.WaitFor("\n[bob]: hi\n")) << alice.term.Screen().substr(stopped_at);
    ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
    EXPECT_EQ(alice.term.Count("[bob]: hi", stopped_at), 1);
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// The same with the client's output going to a file (client alice > log):
// there is no terminal to hand back, the receiver shows what it held at once
// after "fg", and goes on receiving.
TEST_F(ClientTest, CtrlZWithOutputToAFile) {
    RunningServer server;
    RunningClient bob("bob");
    const int msq_id = QueueId(MSQ_KEY);
    char path[] = "/tmp/client-output-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto written = [&path] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Terminal alice("/bin/sh", {"sh", "-c", "exec \"$0\" alice > \"$1\"", CLIENT_PROGRAM, path});
    const pid_t receiver = WaitOnlyChild(alice.Pid());
    ASSERT_GT(receiver, 0);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver, receiver}, {alice.Pid()}));
    alice.Suspend();
    ASSERT_TRUE(alice.WaitSuspended());
    bob.term.TypeLine("held");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver, receiver}, {bob.Sender()}));
    alice.Resume();
    EXPECT_TRUE(WaitUntil([&] { return written().find("[bob]: held\n") != std::string::npos; })) << written();
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver, receiver}, {alice.Pid()}));
    EXPECT_TRUE(Exists(receiver)) << "the receiver goes on after fg";
    bob.term.TypeLine("after");
    EXPECT_TRUE(WaitUntil([&] { return written().find("[bob]: after\n") != std::string::npos; })) << written();
    EXPECT_EQ(written().find("msgrcv error"), std::string::npos) << written();
    alice.TypeLine("exit");
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    unlink(path);
    Leave(bob);
    server.Stop();
}

// Ctrl-Z again while the receiver shows its held lines after "fg", its write held by a terminal
// that stopped reading: the write finishes, the stop holds what follows, and bob's next line
// shows once, after the next "fg", never on the shell (docs/tests.md, The client's cases).
TEST_F(ClientTest, CtrlZWhileTheHeldLinesShow) {
    RunningServer server;
    RunningClient alice("alice");
    ASSERT_TRUE(StopProcess(server.Pid()));
    const int msq_id = QueueId(MSQ_KEY);
    const auto send = [&](const std::string& text) {
        ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "bob", text)));
        ASSERT_TRUE(WaitUntil([&] { return QueueCount(msq_id) == 0; }));
        ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
    };
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(alice.term.Settled());
    const std::size_t stopped_at = alice.term.Screen().size();
    // 32 lines of some 2 KB as shown: as much as the receiver keeps (64 KiB), and far more
    // than the terminal takes unread (some 16 KiB).
    const auto line = [](int number) { return "line" + std::to_string(number) + std::string(1990, 'x'); };
    for (int number = 1; number <= 32; ++number) send(line(number));
    const std::string last_held = "\n[bob]: " + line(32) + "\n\nCHAT> ";
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]", stopped_at), 0) << "held while stopped";
    const pid_t job_thread = WaitOtherThread(alice.receiver);
    ASSERT_GT(job_thread, 0);
    alice.term.StopReading();
    alice.term.Resume();
    ASSERT_TRUE(WaitUntil([&] { return SleepingIn(job_thread) == SYS_write; }))
        << "the receiver shows what it held, and waits in its write on the full terminal";
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    // The key flushed the terminal's output: the write goes on, and waits again on the full terminal.
    EXPECT_TRUE(WaitUntil([&] { return SleepingIn(job_thread) == SYS_write && Pending(alice.receiver, SIGTSTP); }))
        << "its SIGTSTP waits while it is still in its write";
    EXPECT_TRUE(BlockedInMsgrcv(alice.receiver)) << "the queue's thread still waits on the queue";
    alice.term.ReadAgain();
    ASSERT_TRUE(alice.term.WaitFor("[bob]: line32"));
    ASSERT_TRUE(WaitUntil([&] { return SleepingIn(job_thread) == SYS_poll && !Pending(alice.receiver, SIGTSTP); }))
        << "the write done, its SIGTSTP taken";
    ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
    ASSERT_TRUE(alice.term.Settled());
    // The key flushed what the terminal held unshown (no NOFLSH); the write went on after it.
    EXPECT_TRUE(alice.term.Screen().ends_with(last_held)) << "the write finished";
    const std::size_t shown_at = alice.term.Screen().size();
    send("new");
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]: new", shown_at), 0)
        << "nothing onto the shell: " << alice.term.Screen().substr(shown_at);
    alice.term.Resume();
    ASSERT_TRUE(alice.term.WaitFor("\n[bob]: new\n\nCHAT> "));
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]: new"), 1);
    for (int number = 1; number <= 32; ++number)
        EXPECT_LE(alice.term.Count("[bob]: line" + std::to_string(number) + "x"), 1) << "each line once at most";
    ContinueProcess(server.Pid());
    Leave(alice);
    server.Stop();
}

// More held while stopped than the receiver keeps (64 KiB): 40 lines of 2016 bytes as shown
// ("\n[bob]: ", 2000 bytes, "\n\nCHAT> "), of which 32 fit. Nothing lands on the shell; after
// "fg" the first 32 show once each, in order, then the note of the 8 not kept.
TEST_F(ClientTest, MoreHeldWhileStoppedThanKept) {
    RunningServer server;
    RunningClient alice("alice");
    ASSERT_TRUE(StopProcess(server.Pid())) << "alice's receiver alone takes the records";
    const int msq_id = QueueId(MSQ_KEY);
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(alice.term.Settled());
    const std::size_t stopped_at = alice.term.Screen().size();
    const auto text = [](int number) {
        const std::string digits = std::to_string(number);
        return std::string(4 - digits.size(), '0') + digits + std::string(1996, 't');
    };
    for (int number = 1; number <= 40; ++number) {
        ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "bob", text(number))));
        // Taken one at a time: the queue holds fewer than 40.
        ASSERT_TRUE(WaitUntil([&] { return QueueCount(msq_id) == 0; }));
        ASSERT_TRUE(WaitBlockedInMsgrcv(alice.receiver));
    }
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Count("[bob]", stopped_at), 0) << "nothing onto the shell";
    alice.term.Resume();
    const std::string note = "\n[8 lines were not kept while the chat was stopped]\n";
    ASSERT_TRUE(alice.term.WaitFor(note));
    ASSERT_TRUE(alice.term.Settled());
    std::string expected;
    for (int number = 1; number <= 32; ++number) expected += "\n[bob]: " + text(number) + "\n\nCHAT> ";
    EXPECT_EQ(alice.term.Screen().substr(stopped_at), expected + note);
    ContinueProcess(server.Pid());
    Leave(alice);
    server.Stop();
}

// Ctrl-Z, then the server's Ctrl-C ends the chat: the stopped client's receiver holds its two
// lines, and nothing lands on the shell. After "fg" they show, then the client's line that the
// chat has ended, once, and it ends with status 1.
TEST_F(ClientTest, CtrlZWhileTheServerEndsTheChat) {
    ChatOfOne chat("alice");
    auto& [server, alice, msq_id] = chat;
    ASSERT_TRUE(chat.Quiet());
    alice.term.Suspend();
    ASSERT_TRUE(alice.term.WaitSuspended());
    ASSERT_TRUE(WaitStopped(alice.Sender()));
    ASSERT_TRUE(alice.term.Settled());
    const std::size_t stopped_at = alice.term.Screen().size();
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return SleepingIn(alice.receiver) == SYS_futex; }))
        << "the receiver waits for \"fg\" with its lines";
    ASSERT_TRUE(alice.term.Settled());
    EXPECT_EQ(alice.term.Screen().substr(stopped_at), "") << "nothing onto the shell";
    alice.term.Resume();
    ExpectChatEnded(alice);
    EXPECT_EQ(alice.term.Count("error : msgrcv error"), 1) << alice.term.Screen();
    EXPECT_EQ(alice.term.Count(CHAT_ENDED), 1);
    EXPECT_TRUE(HasReceiveError(alice.term.Screen().substr(stopped_at), msq_id, "1 alice startup 1"))
        << alice.term.Screen();
}

// "client alice &" in a shell with job control: the sender starts and waits for input (a job
// may write to its terminal unless "stty tostop"); the receiver holds bob's arrival and line,
// nothing on the shell, until "fg" shows them once each, in order; then alice chats as any.
TEST_F(ClientTest, StartedInTheBackground) {
    RunningServer server;
    TerminalOptions background;
    background.background = true;
    Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, background);
    ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
    const pid_t receiver = WaitOnlyChild(alice.Pid());
    ASSERT_GT(receiver, 0);
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver}, {alice.Pid()}));
    RunningClient bob("bob");
    bob.term.TypeLine("hi");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {bob.Sender(), alice.Pid()}));
    ASSERT_TRUE(alice.Settled());
    EXPECT_EQ(alice.Screen(), CLIENT_STARTED) << "only its own start";
    alice.Resume();
    ASSERT_TRUE(alice.WaitFor("\n[bob]: hi\n\nCHAT> "));
    ASSERT_TRUE(alice.Settled());
    EXPECT_EQ(alice.Screen(), std::string(CLIENT_STARTED) + "\n[bob] entered.\n\nCHAT> \n[bob]: hi\n\nCHAT> ");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), receiver, bob.receiver}, {alice.Pid()}));
    alice.TypeLine("back");
    EXPECT_TRUE(bob.term.WaitFor("\n[alice]: back\n"));
    alice.TypeLine("exit");
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    Leave(bob);
    server.Stop();
}

// bob's receiver killed while the chat goes on: his client says so, says
// goodbye once (alice and the server show one departure), frees his place
// and ends with status 1; no prompt follows, and bob can join again.
TEST_F(ClientTest, KilledReceiverEndsItsClient) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    const std::size_t from = bob.term.Screen().size();
    ASSERT_EQ(kill(bob.receiver, SIGKILL), 0);
    ASSERT_EQ(bob.term.WaitExit(), 1);
    EXPECT_TRUE(bob.term.WaitAllGone());
    EXPECT_EQ(bob.term.Screen().substr(from), RECEIVER_ENDED);
    EXPECT_TRUE(alice.term.WaitFor("\n[bob] Disconnect.\n"));
    EXPECT_TRUE(server.term.WaitFor("# [STRANGER] Disconnect... #\n"));
    EXPECT_EQ(ReadDirectory().proc2.p_id, -1) << "his place is free";
    {
        RunningClient again("bob");
        EXPECT_TRUE(server.term.WaitFor("# [alice] & [bob] enjoy chatting\n", 2));
        Leave(again);
    }
    EXPECT_EQ(alice.term.Count("[bob] Disconnect."), 2) << "one for each leave";
    EXPECT_EQ(server.term.Count("Disconnect"), 2);
    Leave(alice);
    server.Stop();
}

// Ctrl-C while a word's copies go out, alice held before its second copy with the signal
// pending: her copies go, then one goodbye and the end by SIGINT; the word shows once, later words
// of the line are not sent, no prompt again, no copy left (docs/tests.md, The client's cases).
TEST_F(ClientTest, SignalInTheMiddleOfAWordsCopies) {
    const struct {
        const char* title;
        const char* typed;
    } rows[] = {
        {"the first of three pasted words", "hello there friend"},
        {"a line of one word", "hello"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            RunningClient alice("alice", PauseBefore("msgsnd:4"));
            RunningClient bob("bob");
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}));
            ASSERT_EQ(LastSender(msq_id), bob.Sender()) << "bob's arrival went last";
            const int prompts = alice.term.Count("CHAT> ");
            alice.term.TypeLine(row.typed);
            ASSERT_TRUE(WaitStopped(alice.Sender()));
            EXPECT_EQ(LastSender(msq_id), alice.Sender()) << "stopped with a copy of her word out";
            EXPECT_TRUE(Blocks(alice.Sender(), SIGINT)) << "held in the middle of its sends";
            EXPECT_TRUE(Blocks(alice.Sender(), SIGTSTP)) << "the other sender's look tells it so";
            alice.term.Interrupt();
            ASSERT_TRUE(WaitUntil([&] { return Pending(alice.Sender(), SIGINT); }));
            ContinueProcess(alice.Sender());
            EXPECT_EQ(alice.term.WaitExit(), 128 + SIGINT);
            EXPECT_TRUE(alice.term.WaitAllGone());
            ASSERT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()})) << "no copy left on the queue";
            ASSERT_TRUE(bob.term.Settled());
            const std::string screen = bob.term.Screen();
            EXPECT_EQ(bob.term.Count("\n[alice]: hello\n"), 1) << screen;
            EXPECT_LT(screen.find("[alice]: hello"), screen.find("[alice] Disconnect.")) << screen;
            EXPECT_EQ(bob.term.Count("[alice]: there"), 0) << screen;
            EXPECT_EQ(bob.term.Count("[alice]: friend"), 0) << screen;
            EXPECT_EQ(bob.term.Count("Disconnect"), 1);
            EXPECT_EQ(alice.term.Count("CHAT> "), prompts) << "prompted again: " << alice.term.Screen();
            EXPECT_TRUE(server.term.WaitFor("# [STRANGER] Disconnect... #\n"));
            EXPECT_EQ(server.term.Count("Disconnect"), 1);
            EXPECT_EQ(ReadDirectory().proc1.p_id, -1) << "her slot is free";
            Leave(bob);
            server.Stop();
        }();
    }
}

// A leaving signal at the very instant before the sender waits for input
// (held at its pause point there, after the prompt): the wait lets it in and
// ends, and the client says goodbye and ends by it; it never waits on.
TEST_F(ClientTest, SignalJustBeforeTheWaitForInput) {
    RunningServer server;
    RunningClient alice("alice", PauseBefore("wait-for-input"));
    ASSERT_TRUE(WaitStopped(alice.Sender())) << "held at its first wait for input";
    EXPECT_TRUE(alice.term.Screen().ends_with("CHAT> "));
    EXPECT_TRUE(Blocks(alice.Sender(), SIGTERM)) << "held until the wait lets it in";
    alice.term.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return Pending(alice.Sender(), SIGTERM); }));
    ContinueProcess(alice.Sender());
    ASSERT_EQ(alice.term.WaitExit(), 128 + SIGTERM);
    EXPECT_TRUE(alice.term.WaitAllGone());
    EXPECT_TRUE(server.term.WaitFor("# [STRANGER] Disconnect... #\n"));
    EXPECT_TRUE(BothSlotsFree());
    server.Stop();
}

// A sender killed without its goodbye takes its receiver with it: none is
// left taking copies for nobody.
TEST_F(ClientTest, ReceiverEndsWithItsSender) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    kill(alice.Sender(), SIGKILL);
    EXPECT_TRUE(WaitGone(alice.receiver)) << "it ends with its sender";
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}));
    bob.term.TypeLine("anyone");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
    EXPECT_EQ(QueueCount(msq_id), 0u) << "no copy left for a receiver that is gone";
    Leave(bob);
    server.Stop();
}

TEST_F(ClientTest, ServerShutsDownUnderTwoClients) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    bob.term.TypeLine("hi");
    ASSERT_TRUE(alice.term.WaitFor("\n[bob]: hi\n\nCHAT> "));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
    server.Stop();
    // Both receivers end with their two lines; each shows the last record it
    // took, bob's its own copy of "hi" that it did not show. Then each client
    // says that the chat has ended, and ends.
    for (RunningClient* c : {&alice, &bob}) {
        EXPECT_TRUE(c->term.WaitFor(CHAT_ENDED));
        EXPECT_TRUE(HasReceiveError(c->term.Screen(), msq_id, "1 bob hi 0")) << c->term.Screen();
        ExpectChatEnded(*c);
    }
    EXPECT_EQ(CountIpcObjects(), 0u) << "the clients created nothing";
}

TEST_F(ClientTest, FirstReceiveFailsWithTheZeroBuffer) {
    // The queue removed while the receiver waits for its first record: the
    // sender is stopped before it sends its entered notice, so the receiver
    // has taken nothing. Its two lines are held until the sender's first
    // prompt is out, and only then does it end.
    ASSERT_GE(ShmInit(getpid()), 0);
    const int msq_id = QueueId(MSQ_KEY);
    Terminal term(CLIENT_PROGRAM, {"client", "alice"}, PauseBefore("msgsnd"));
    ASSERT_TRUE(WaitStopped(term.Pid()));
    EXPECT_EQ(ReadDirectory().proc1.p_id, term.Pid()) << "registered, its arrival not yet sent";
    const pid_t receiver = WaitOnlyChild(term.Pid());
    ASSERT_TRUE(WaitBlockedInMsgrcv(receiver));
    ASSERT_TRUE(RemoveQueue(msq_id));
    ASSERT_TRUE(WaitUntil([&] { return !BlockedInMsgrcv(receiver); }));
    ASSERT_TRUE(term.Settled());
    EXPECT_EQ(term.Screen(), "  ! Chatting client started !\n") << "held until the first prompt";
    ContinueProcess(term.Pid());
    // Announced (the notice is lost), then it finds its receiver gone with
    // the chat: it says so, frees its slot and ends.
    EXPECT_EQ(term.WaitExit(), 1);
    EXPECT_TRUE(term.WaitAllGone());
    EXPECT_TRUE(HasReceiveError(term.Screen(), msq_id, "0   0")) << term.Screen();
    EXPECT_TRUE(term.Screen().starts_with("  ! Chatting client started !\nCHAT> error : msgrcv error")) << term.Screen();
    EXPECT_TRUE(term.Screen().ends_with("[0   0]\n" + std::string(CHAT_ENDED))) << term.Screen();
    EXPECT_TRUE(BothSlotsFree());
    RemoveAllIpcObjects();
}

// Ctrl-D at the prompt, at once or after a word: the client leaves as on
// "exit", and ends the prompt's line first, so that what the shell prints
// next starts on a line of its own.
TEST_F(ClientTest, EndOfInputIsExit) {
    RunningServer server;
    for (const char* before : {"", "hello\r"}) {
        SCOPED_TRACE(before);
        [&] {  // an ASSERT ends this row only
            RunningClient alice("alice");
            alice.term.Type(before);
            if (*before != '\0') {
                ASSERT_TRUE(alice.term.WaitFor("hello\nCHAT> "));
            }
            alice.term.EndOfInput();
            EXPECT_EQ(alice.term.WaitExit(), 0);
            EXPECT_TRUE(alice.term.WaitAllGone());
            const std::string screen = alice.term.Screen();
            EXPECT_EQ(alice.term.Count("CHAT> "), *before == '\0' ? 1 : 2) << "no stream of prompts";
            EXPECT_EQ(screen.substr(screen.size() - 7), "CHAT> \n") << "the line ended before the client left";
            EXPECT_TRUE(BothSlotsFree());
        }();
    }
    // Standard input redirected from a file that does not say "exit".
    char path[] = "/tmp/client-input-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, "one two\n", 8), 8);
    close(fd);
    TerminalOptions options;
    options.stdin_file = path;
    Terminal term(CLIENT_PROGRAM, {"client", "carol"}, options);
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_TRUE(term.WaitAllGone());
    unlink(path);
    EXPECT_EQ(term.Count("CHAT> "), 3);
    EXPECT_TRUE(BothSlotsFree());
    server.Stop();
}

// "exit" among the words of a line ("one exit two"): the word before it is sent, the client
// leaves at it (one goodbye, status 0), and the word after it is never sent.
TEST_F(ClientTest, ExitInsideALine) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    alice.term.TypeLine("one exit two");
    EXPECT_EQ(alice.term.WaitExit(), 0);
    EXPECT_TRUE(alice.term.WaitAllGone());
    ASSERT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
    ASSERT_TRUE(bob.term.Settled());
    const std::string screen = bob.term.Screen();
    EXPECT_EQ(bob.term.Count("\n[alice]: one\n"), 1) << screen;
    EXPECT_LT(screen.find("[alice]: one"), screen.find("[alice] Disconnect.")) << screen;
    EXPECT_EQ(bob.term.Count("[alice]: exit"), 0) << screen;
    EXPECT_EQ(bob.term.Count("two"), 0) << screen;
    EXPECT_EQ(bob.term.Count("Disconnect"), 1) << screen;
    EXPECT_EQ(server.term.Count("Disconnect"), 1) << server.term.Screen();
    EXPECT_EQ(ReadDirectory().proc1.p_id, -1) << "her slot is free";
    Leave(bob);
    server.Stop();
}

// A client started with a signal ignored. SIGINT or SIGTERM (a background job of a shell that
// is not interactive): its receiver still ends on its sender's SIGTERM after "exit". SIGHUP
// (nohup): a closed terminal is the end of its input, one goodbye and status 0.
TEST_F(ClientTest, StartedWithASignalIgnored) {
    const struct {
        const char* title;
        const char* trap;
        void (*leave)(Terminal&);
    } rows[] = {
        {"SIGINT", "trap '' INT", [](Terminal& t) { t.TypeLine("exit"); }},
        {"SIGTERM", "trap '' TERM", [](Terminal& t) { t.TypeLine("exit"); }},
        {"SIGHUP (nohup), the terminal closed", "trap '' HUP", [](Terminal& t) { t.Hangup(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ChatOfOne chat("bob");
            auto& [server, bob, msq_id] = chat;
            Terminal alice("/bin/sh", {"sh", "-c", std::string(row.trap) + "; exec \"$0\" alice", CLIENT_PROGRAM});
            ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
            const pid_t receiver = WaitOnlyChild(alice.Pid());
            ASSERT_GT(receiver, 0) << "the receiver process";
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver, receiver}, {alice.Pid()}));
            row.leave(alice);
            EXPECT_EQ(alice.WaitExit(), 0) << alice.Screen();
            EXPECT_TRUE(alice.WaitAllGone());
            EXPECT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
            ASSERT_TRUE(bob.term.Settled());
            EXPECT_EQ(bob.term.Count("Disconnect"), 1);
            EXPECT_EQ(ReadDirectory().proc2.p_id, -1) << "her slot is free";
            Leave(bob);
            server.Stop();
        }();
    }
}

// Records that a peer or any process of the account could put on the queue, each followed by
// a marker line, shown by the only receiving process. Its buffer is kept between receives, but
// a short body reads as zeros past its end, never as the record before it ("[mark]: end").
TEST_F(ClientTest, ReceiverShowsRecords) {
    const std::string b160(160, 'b'), t2080(2080, 't');
    const struct {
        const char* title;
        long mtype;
        std::vector<unsigned char> body;
        std::string shown;  // empty: nothing
    } cases[] = {
        {"a chat line", 1, BodyOf(MakeChat(CHAT_LINE, "bob", "hey")), "\n[bob]: hey\n\nCHAT> "},
        {"an arrival", 1, BodyOf(MakeChat(CHAT_ENTERED, "bob", "startup")), "\n[bob] entered.\n\nCHAT> "},
        {"a departure while alone", 1, BodyOf(MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")), "\n[] Disconnect.\n"},
        {"an unknown status", 1, BodyOf(MakeChat(7, "bob", "odd")), "\n[bob]: odd\n\nCHAT> "},
        {"another message type", 9, BodyOf(MakeChat(CHAT_LINE, "bob", "typed")), "\n[bob]: typed\n\nCHAT> "},
        {"unterminated fields", 1, BodyOf(MakeChat(CHAT_LINE, b160, t2080)), "\n[" + b160 + "]: " + t2080 + "\n\nCHAT> "},
        {"control characters", 1, BodyOf(MakeChat(CHAT_LINE, "b\x1b" "c", "\x1b[2J\x07")), "\n[b^[c]: ^[[2J^G\n\nCHAT> "},
        {"its own record", 1, BodyOf(MakeChat(CHAT_LINE, "alice", "mine")), ""},
        {"a body one byte longer than a chat body: dropped", 1, Body(MSQ_BODY_SIZE + 1, CHAT_LINE, "big"), ""},
        {"a body of 8192 bytes: dropped", 1, Body(8192, CHAT_LINE, "big"), ""},
        {"unterminated sender: read within the field", 1, Body(MSQ_BODY_SIZE, CHAT_ENTERED, b160),
         "\n[" + b160 + "] entered.\n\nCHAT> "},
        {"message type 2: shown as any other", 2, Body(MSQ_BODY_SIZE, CHAT_ENTERED, "two"),
         "\n[two] entered.\n\nCHAT> "},
        {"status 7: a chat line", 1, Body(MSQ_BODY_SIZE, 7, "seven"), "\n[seven]: startup\n\nCHAT> "},
        {"status INT_MIN: a chat line", 1, Body(MSQ_BODY_SIZE, INT_MIN, "min"), "\n[min]: startup\n\nCHAT> "},
        {"an empty body: a chat line with nothing in it", 1, {}, "\n[]: \n\nCHAT> "},
        {"the status alone: an arrival of nobody", 1, Body(4, CHAT_ENTERED, ""), "\n[] entered.\n\nCHAT> "},
        {"a body that ends inside the sender: no text", 1, Body(20, CHAT_LINE, "eve"), "\n[eve]: \n\nCHAT> "},
    };
    const std::string mark = "\n[mark]: end\n\nCHAT> ";
    ChatOfOne chat("alice");
    auto& [server, alice, msq_id] = chat;
    ASSERT_TRUE(chat.Quiet());
    ASSERT_TRUE(StopProcess(server.Pid()));
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "mark", "end")));
    ASSERT_TRUE(alice.term.WaitFor(mark));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        [&] {  // an ASSERT ends this row only
            const std::size_t before = alice.term.Screen().size();
            const int marks = alice.term.Count(mark);
            ASSERT_TRUE(InjectBody(msq_id, c.body, c.mtype));
            // A marker after it, so that "nothing" is seen to be nothing.
            ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "mark", "end")));
            ASSERT_TRUE(alice.term.WaitFor(mark, marks + 1)) << alice.term.Screen();
            ASSERT_TRUE(Quiet(msq_id, {alice.receiver}));
            EXPECT_EQ(alice.term.Screen().substr(before), c.shown + mark);
        }();
    }
    ContinueProcess(server.Pid());
    Leave(alice);
    server.Stop();
}

// The words of one typed line come to the sender at once; each goes out only when every
// receiver waits in msgrcv again, so each copy meets a receiver of its own and the other user
// sees every word once, in order. Lines of several lengths, one after the other.
TEST_F(ClientTest, LineOfSeveralWordsShowsEachWordOnce) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    const std::vector<std::vector<std::string>> lines = {
        {"how", "are", "you", "doing", "on", "this", "fine", "day"},
        {"hello", "bob"},
        {"see", "you", "soon"},
    };
    for (const std::vector<std::string>& words : lines) {
        [&] {  // an ASSERT ends this row only
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
            std::string typed, expected;
            for (const std::string& word : words) {
                typed += (typed.empty() ? "" : " ") + word;
                expected += "\n[alice]: " + word + "\n\nCHAT> ";
            }
            SCOPED_TRACE(typed);
            const std::size_t from = bob.term.Screen().size();
            const int prompts = alice.term.Count("CHAT> ") + static_cast<int>(words.size());
            alice.term.TypeLine(typed);
            ASSERT_TRUE(alice.term.WaitFor("CHAT> ", prompts)) << "a prompt after each word";
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender()}));
            ASSERT_TRUE(bob.term.Settled());
            const std::string screen = bob.term.Screen().substr(from);
            EXPECT_EQ(bob.term.Count("[alice]: ", from), static_cast<int>(words.size())) << screen;
            EXPECT_NE(screen.find(expected), std::string::npos) << screen;
        }();
    }
    EXPECT_EQ(alice.term.Count("[alice]"), 0);
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// Both press Enter at the same moment: each sender waits while the other sends (docs/design.md,
// The senders' turns), so each word's copies meet every receiver waiting, and each screen
// shows each of the other's words once, in order, in every round.
TEST_F(ClientTest, BothTypingAtOnce) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    const std::vector<std::string> words = {"one", "two", "three", "four", "five"};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        [&] {  // an ASSERT ends this round only
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
            const std::size_t alice_from = alice.term.Screen().size(), bob_from = bob.term.Screen().size();
            std::string line;
            for (const std::string& word : words) line += (line.empty() ? "" : " ") + word + std::to_string(round);
            alice.term.TypeLine(line);
            bob.term.TypeLine(line);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender(), bob.Sender()}));
            for (RunningClient* to : {&alice, &bob}) {
                const std::string from = to == &alice ? "bob" : "alice";
                const std::size_t at = to == &alice ? alice_from : bob_from;
                ASSERT_TRUE(to->term.WaitFor("[" + from + "]: five" + std::to_string(round)));
                ASSERT_TRUE(to->term.Settled());
                const std::string screen = to->term.Screen().substr(at);
                std::size_t last = 0;
                for (const std::string& word : words) {
                    const std::string shown = "\n[" + from + "]: " + word + std::to_string(round) + "\n";
                    EXPECT_EQ(to->term.Count(shown, at), 1) << shown << screen;
                    const std::size_t where = screen.find(shown);
                    EXPECT_TRUE(where != std::string::npos && where >= last) << "in order: " << screen;
                    last = where == std::string::npos ? last : where;
                }
            }
        }();
    }
    Leave(alice);
    Leave(bob);
    server.Stop();
}

// Alice alone (her arrival, two copies, printed once), then bob joining and leaving, three
// times: his arrival waits for his own receiver, which takes its copy of his departure, so
// alice sees each once and the server prints one arrival, one pair line and one departure.
TEST_F(ClientTest, JoinAndLeaveShowOnceEach) {
    RunningServer server;
    const int msq_id = QueueId(MSQ_KEY);
    RunningClient alice("alice");
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}, {alice.Sender()}));
    ASSERT_TRUE(server.term.Settled());
    EXPECT_EQ(server.term.Screen(), std::string(SERVER_STARTED) + "# [alice] has entered. #\n")
        << "one arrival, no pair line";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        [&] {  // an ASSERT ends this row only
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}, {alice.Sender()}));
            const std::size_t alice_from = alice.term.Screen().size(), server_from = server.term.Screen().size();
            {
                RunningClient bob("bob");
                ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
                ASSERT_TRUE(alice.term.Settled());
                EXPECT_EQ(alice.term.Count("[bob] entered.", alice_from), 1) << alice.term.Screen();
                Leave(bob);
                EXPECT_EQ(bob.term.Count("Disconnect"), 0);
            }
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}));
            ASSERT_TRUE(alice.term.Settled());
            EXPECT_EQ(alice.term.Count("\n[bob] Disconnect.\n", alice_from), 1) << alice.term.Screen();
            EXPECT_EQ(server.term.Screen().substr(server_from),
                      "# [bob] has entered. #\n# [alice] & [bob] enjoy chatting\n# [STRANGER] Disconnect... #\n");
        }();
    }
    Leave(alice);
    server.Stop();
}

// A signal while the client starts waits until it has announced itself, then is one goodbye
// and the end by it. The client is stopped before each IPC call from the freeing of dead slots
// on (the second slot, a dead client's, shows where), signalled and continued.
TEST_F(ClientTest, SignalDuringStartup) {
    enum Slot2 { GHOST, FREE, ALICE };  // the second slot where alice stopped
    const struct {
        const char* title;
        const char* pause_before;
        Slot2 at_stop;
        int sig;
    } rows[] = {
        {"SIGINT before the dead slots are looked for", "shmget:4", GHOST, SIGINT},
        {"SIGINT before the registration's look-up", "shmget:5", FREE, SIGINT},
        {"SIGINT before the registration's attach", "shmat:3", FREE, SIGINT},
        {"SIGTERM before the queue is checked", "msgctl:2", ALICE, SIGTERM},
        {"SIGHUP before the arrival is sent", "msgsnd", ALICE, SIGHUP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ChatOfOne chat("bob");
            auto& [server, bob, msq_id] = chat;
            ASSERT_TRUE(chat.Quiet());
            const ProcessInfo ghost = ProcessInfoFactory(ReapedPid(), "ghost");
            ProcessDir dir = ReadDirectory();
            dir.proc2 = ghost;
            WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
            Terminal alice(CLIENT_PROGRAM, {"client", "alice"}, PauseBefore(row.pause_before));
            ASSERT_TRUE(WaitStopped(alice.Pid()));
            const ProcessInfo slot2 = ReadDirectory().proc2;
            const int want = row.at_stop == GHOST ? ghost.p_id : row.at_stop == FREE ? -1 : alice.Pid();
            EXPECT_EQ(slot2.p_id, want) << "where it stopped";
            EXPECT_EQ(server.term.Count("# [alice]"), 0) << "not yet announced";
            kill(alice.Pid(), row.sig);
            ASSERT_TRUE(ContinueProcess(alice.Pid()));
            EXPECT_EQ(alice.WaitExit(), 128 + row.sig) << alice.Screen();
            EXPECT_TRUE(alice.WaitAllGone());
            EXPECT_EQ(alice.Count("  ! Chatting client started !\n"), 1) << "announced first";
            EXPECT_EQ(alice.Count(REMOVE_FAILED), 0);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), bob.receiver}, {bob.Sender()}));
            ASSERT_TRUE(bob.term.Settled());
            EXPECT_EQ(bob.term.Count("[alice] entered."), 1) << bob.term.Screen();
            EXPECT_EQ(bob.term.Count("Disconnect"), 1) << bob.term.Screen();
            EXPECT_EQ(server.term.Count("# [alice] has entered. #\n"), 1) << server.term.Screen();
            EXPECT_EQ(server.term.Count("Disconnect"), 1) << server.term.Screen();
            EXPECT_LT(server.term.Screen().find("# [alice] has entered. #"), server.term.Screen().find("Disconnect"))
                << "the arrival before the departure";
            EXPECT_EQ(ReadDirectory().proc2.p_id, -1) << "her slot, the second, is free";
            Leave(bob);
            server.Stop();
        }();
    }
}
