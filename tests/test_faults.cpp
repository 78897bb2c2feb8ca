// The fault table: the chat under bad input, faults and load, one test (or table of rows) per
// fault, with what the system does in its comment or its data. Any process of the account may
// write the chat's objects, and a terminal may be closed at any time.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat_records.h"
#include "chat_session.h"
#include "field.h"
#include "namespace.h"
#include "pause_before.h"
#include "procdir.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

namespace {

class FaultTest : public IpcTest {};

constexpr const char* ALREADY = "Info: already server or shared memory exist\n";


int CountNotices(const std::vector<ChatMsg>& records) {
    int count = 0;
    for (const auto& r : records) count += SameBytes(r, MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")) ? 1 : 0;
    return count;
}

// A record that no client sends, as a row of the server's table of bad records,
// and what the server shows for it.
struct BadRecord {
    const char* title;
    long mtype;
    std::vector<unsigned char> body;
    std::string shown;
};

// The two ways the server ends without its shutdown: SIGKILL, or its
// terminal closed, which is the SIGHUP that the shell passes on to its job.
struct Ending {
    const char* title;
    void (*end)(Terminal&);
    int status;
};
const Ending WITHOUT_SHUTDOWN[] = {
    {"SIGKILL", [](Terminal& t) { t.Signal(SIGKILL); }, 128 + SIGKILL},
    {"its terminal closed", [](Terminal& t) { t.Hangup(); }, 128 + SIGHUP},
};

bool HasReceiveErrorHead(const std::string& screen, int msq_id) {
    return screen.find("error : msgrcv error [msg_id " + std::to_string(msq_id) + ", 0x") != std::string::npos &&
           screen.find("errored buffer data : [") != std::string::npos;
}

// Another account of the machine: nobody, or one next to it when the tests
// run as nobody.
const uid_t OTHER = geteuid() == 65534 ? 65533 : 65534;

// The account OTHER exists in the process's user namespace, so that the
// process may act as it or give it an object: under root it does; the user
// namespace of an ordinary account maps no second user, a right it lacks.
Arranged OtherAccountMapped() {
    if (UserIsMapped(OTHER)) return std::nullopt;
    return StepFailure{"act as the account " + std::to_string(OTHER),
                       "it is not mapped into this user namespace, which holds no second user", true};
}

// A step's failure as a child process passes it to its parent: fields of
// fixed size, cut to them.
struct ChildFailure {
    char step[128];
    char reason[128];
    bool lacks_right;
};

// Runs make in a child process under the account OTHER, and tells how it
// went: the step of make that failed, or the call that would not take the
// account (that needs root, or a second id mapped into the user namespace).
Arranged AsOtherAccount(Arranged (*make)()) {
    if (Arranged failed = OtherAccountMapped()) return failed;
    int report[2];
    if (pipe(report) != 0) return StepFailed("pipe", errno);
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return StepFailed("fork", err);
    }
    if (child == 0) {
        close(report[0]);
        Arranged failed;
        if (setgroups(0, nullptr) != 0) {
            failed = StepFailed("setgroups(0) to act as another account", errno, true);
        } else if (setgid(OTHER) != 0) {
            failed = StepFailed("setgid(" + std::to_string(OTHER) + ")", errno, true);
        } else if (setuid(OTHER) != 0) {
            failed = StepFailed("setuid(" + std::to_string(OTHER) + ")", errno, true);
        } else {
            failed = make();
        }
        ChildFailure out{};
        if (failed) {
            std::snprintf(out.step, sizeof out.step, "as %u: %s", static_cast<unsigned>(OTHER), failed->step.c_str());
            std::snprintf(out.reason, sizeof out.reason, "%s", failed->reason.c_str());
            out.lacks_right = failed->lacks_right;
        }
        const bool told = write(report[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
        _exit(told ? 0 : 1);
    }
    close(report[1]);
    ChildFailure in{};
    const ssize_t got = read(report[0], &in, sizeof in);
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return StepFailed("waitpid for the child of another account", errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof in))
        return StepFailure{"the child of another account", "ended without telling how its set-up went", false};
    const std::string step(FieldView(in.step)), reason(FieldView(in.reason));
    if (step.empty()) return std::nullopt;
    return StepFailure{step, reason, in.lacks_right};
}

// A chat queue open to everyone (0666), holding one line of its owner's.
Arranged MakeOpenQueue() {
    const int msq_id = MakeQueue(MSQ_KEY, 0666);
    if (Arranged failed = CheckStep(msq_id >= 0, "msgget of a queue of mode 0666 under the key")) return failed;
    return CheckStep(Inject(msq_id, MakeChat(CHAT_LINE, "other", "private")), "msgsnd of a line to it");
}

// A chat queue of its owner's only (0600), as the server makes it.
Arranged MakeClosedQueue() {
    return CheckStep(MakeQueue(MSQ_KEY, 0600) >= 0, "msgget of a queue of mode 0600 under the key");
}

// A chat as its owner's server leaves it, but open to everyone (0666).
Arranged MakeOpenChat() {
    if (Arranged failed = MakeOpenQueue()) return failed;
    const int shm_id = MakeSegment(SHM_KEY, SHM_SIZE, 0666);
    if (Arranged failed = CheckStep(shm_id >= 0, "shmget of a directory of mode 0666 under the key")) return failed;
    const ProcessDir dir{4242, QueueId(MSQ_KEY), ProcessInfoFactory(-1, ""), ProcessInfoFactory(-1, "")};
    WriteSegment(shm_id, &dir, sizeof dir);
    return std::nullopt;
}

// Gives the object to the account owner through IPC_SET; its creator stays
// who it is. Its owner may do it, and one who may act for every account
// (CAP_SYS_ADMIN in the user namespace): anyone else lacks the right.
Arranged GiveSegment(int shm_id, uid_t owner = OTHER) {
    shmid_ds info{};
    if (Arranged failed = CheckStep(shmctl(shm_id, IPC_STAT, &info) == 0, "IPC_STAT of the directory")) return failed;
    info.shm_perm.uid = owner;
    return CheckStep(shmctl(shm_id, IPC_SET, &info) == 0, "IPC_SET of the directory's owner", true);
}

Arranged GiveQueue(int msq_id, uid_t owner = OTHER) {
    msqid_ds info{};
    if (Arranged failed = CheckStep(msgctl(msq_id, IPC_STAT, &info) == 0, "IPC_STAT of the queue")) return failed;
    info.msg_perm.uid = owner;
    return CheckStep(msgctl(msq_id, IPC_SET, &info) == 0, "IPC_SET of the queue's owner", true);
}

// The chat's objects as another process sees them: owner, creator, mode,
// the directory's bytes, and of the queue its records and who last sent and
// received.
std::string ChatObjects() {
    std::ostringstream out;
    shmid_ds segment{};
    const int shm_id = SegmentId(SHM_KEY);
    if (shm_id >= 0 && shmctl(shm_id, IPC_STAT, &segment) == 0) {
        out << "directory " << shm_id << ": owner " << segment.shm_perm.uid << ", creator " << segment.shm_perm.cuid
            << ", mode " << std::oct << (segment.shm_perm.mode & 0777) << std::dec << ", bytes";
        for (unsigned char byte : ReadSegment(shm_id)) out << ' ' << static_cast<int>(byte);
        out << "\n";
    }
    msqid_ds queue{};
    const int msq_id = QueueId(MSQ_KEY);
    if (msq_id >= 0 && msgctl(msq_id, IPC_STAT, &queue) == 0) {
        out << "queue " << msq_id << ": owner " << queue.msg_perm.uid << ", creator " << queue.msg_perm.cuid
            << ", mode " << std::oct << (queue.msg_perm.mode & 0777) << std::dec << ", records " << queue.msg_qnum
            << ", last sender " << queue.msg_lspid << ", last receiver " << queue.msg_lrpid << "\n";
    }
    return out.str();
}

}  // namespace

// Queue full: seven chat records fill a queue of the default size (16384 bytes, 2248 each).
// No sender blocks; the copies that do not fit are lost without a message, what fitted comes
// in order, and chatting goes on once the queue drains.
TEST_F(FaultTest, QueueFullWhileTwoChat) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    for (pid_t pid : {server.Pid(), alice.receiver, bob.receiver}) ASSERT_TRUE(StopProcess(pid));

    const std::size_t alice_before = alice.term.Screen().size(), bob_before = bob.term.Screen().size();
    alice.term.TypeLine("one two three");  // nine copies: seven fit
    ASSERT_TRUE(alice.term.WaitFor("CHAT> CHAT> CHAT> ")) << alice.term.Screen();
    EXPECT_EQ(QueueCount(msq_id), 7u);
    bob.term.TypeLine("lost");  // all three copies lost
    ASSERT_TRUE(bob.term.WaitFor("lost\nCHAT> "));
    alice.term.TypeLine("gone");
    ASSERT_TRUE(alice.term.WaitFor("gone\nCHAT> "));
    EXPECT_EQ(QueueCount(msq_id), 7u);
    EXPECT_EQ(alice.term.Screen().substr(alice_before), "one two three\nCHAT> CHAT> CHAT> gone\nCHAT> ")
        << "no message about the lost copies";
    EXPECT_EQ(bob.term.Screen().substr(bob_before), "lost\nCHAT> ");

    // Bob's receiver alone drains the queue: the seven copies that fitted.
    const std::size_t drained_from = bob.term.Screen().size();
    ContinueProcess(bob.receiver);
    ASSERT_TRUE(Quiet(msq_id, {bob.receiver}));
    ASSERT_TRUE(bob.term.WaitFor("[alice]: three\n\nCHAT> "));
    std::string fitted;
    for (const char* word : {"one", "one", "one", "two", "two", "two", "three"})
        fitted += std::string("\n[alice]: ") + word + "\n\nCHAT> ";
    EXPECT_EQ(bob.term.Screen().substr(drained_from), fitted);

    // Chatting goes on.
    ContinueProcess(server.Pid());
    ContinueProcess(alice.receiver);
    ASSERT_TRUE(AllWaiting({server.Pid(), alice.receiver, bob.receiver}));
    bob.term.TypeLine("back");
    EXPECT_TRUE(alice.term.WaitFor("\n[bob]: back\n\nCHAT> "));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {bob.Sender()}));
    alice.term.TypeLine("yes");
    EXPECT_TRUE(bob.term.WaitFor("\n[alice]: yes\n\nCHAT> "));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender()}));
    EXPECT_EQ(alice.term.Count("[bob]: lost"), 0);
    EXPECT_EQ(bob.term.Count("[alice]: gone"), 0);
    EXPECT_EQ(alice.term.Count("[bob]: back"), 1);
    EXPECT_EQ(bob.term.Count("[alice]: yes"), 1);
    Leave(alice, 0);
    Leave(bob, 0);
    server.Stop();
}

// The queue removed under a running chat (ipcrm -q): the server says its receive failed,
// removes the directory and ends with status 1; each receiver prints its two lines and each
// client says that the chat has ended (status 1). Nothing is left: a new server starts afresh.
TEST_F(FaultTest, QueueRemovedUnderRunningClients) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    const std::string server_before = server.term.Screen();
    ASSERT_TRUE(RemoveQueue(msq_id));

    EXPECT_EQ(server.term.WaitExit(), 1);
    EXPECT_EQ(server.term.Screen(), server_before + "Error: failed to receive message\n" + SERVER_SHUTDOWN);
    for (RunningClient* c : {&alice, &bob}) {
        EXPECT_TRUE(c->term.WaitFor(CHAT_ENDED));
        EXPECT_TRUE(HasReceiveErrorHead(c->term.Screen(), msq_id)) << c->term.Screen();
        ExpectChatEnded(*c);
    }
    EXPECT_EQ(CountIpcObjects(), 0u);

    RunningServer next;
    next.Stop();
}

// The directory removed under a running chat (ipcrm -M): words go nowhere, silently; a new
// client finds no server (status 1); "exit" shows the failed slot removal (status 0). The
// server's SIGINT still removes the queue it knows, which ends bob's receiver and his client.
TEST_F(FaultTest, DirectoryRemovedUnderRunningClients) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    ASSERT_EQ(shmctl(SegmentId(SHM_KEY), IPC_RMID, nullptr), 0);

    alice.term.TypeLine("lost");
    ASSERT_TRUE(alice.term.WaitFor("lost\nCHAT> "));
    EXPECT_EQ(QueueCount(msq_id), 0u) << "the copies went nowhere";
    EXPECT_TRUE(AllWaiting({server.Pid(), alice.receiver, bob.receiver}));
    EXPECT_EQ(bob.term.Count("[alice]: lost"), 0) << "no receiver took a copy";
    {
        Terminal carol(CLIENT_PROGRAM, {"client", "carol"});
        EXPECT_EQ(carol.WaitExit(), 1);
        EXPECT_TRUE(carol.WaitAllGone());
        EXPECT_EQ(carol.Screen(), "The process can not be executed.\nError\nNo server is running.\n");
    }
    Leave(alice, 1);

    server.term.Signal(SIGINT);
    EXPECT_EQ(server.term.WaitExit(), 0);
    EXPECT_TRUE(server.term.WaitFor("Error: failed drop shared memory\n! Chatting server shutdown !\n"));
    ExpectChatEnded(bob);
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Both objects removed in the one-second pause of a goodbye: the slot cannot be freed, and
// nothing blocks: the server's receive fails (status 1), the other client ends with the chat,
// and the leaving one ends as its way of leaving says. No process and no object is left.
TEST_F(FaultTest, BothRemovedDuringThePause) {
    for (const LeaveWay& c : LEAVE_WAYS) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            ChatOfTwo chat(PauseBefore("goodbye-pause"));
            auto& [server, alice, bob, msq_id] = chat;
            c.leave(alice.term);
            ASSERT_TRUE(WaitStopped(alice.Sender())) << "in the goodbye's pause";
            EXPECT_EQ(ReadDirectory().proc1.p_id, alice.Sender()) << "her slot not yet freed";
            RemoveAllIpcObjects();
            ASSERT_TRUE(ContinueProcess(alice.Sender()));

            EXPECT_TRUE(alice.term.WaitFor(REMOVE_FAILED));
            EXPECT_EQ(server.term.WaitExit(), 1);
            EXPECT_TRUE(server.term.WaitFor("Error: failed to receive message\n"));
            ExpectChatEnded(bob);
            EXPECT_TRUE(WaitGone(alice.receiver));
            EXPECT_EQ(alice.term.WaitExit(), c.status);
            EXPECT_TRUE(alice.term.WaitAllGone());
            EXPECT_EQ(alice.term.Count(REMOVE_FAILED), 1);
            EXPECT_EQ(alice.term.Count(CHAT_ENDED), 0) << "it was leaving: its goodbye ends it";
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// The server ended without its shutdown (SIGKILL, or its terminal closed) under two clients:
// both objects stay, the clients notice nothing, and a new server serves them ("Info: ..."):
// the chat goes on, departures print, and that server's SIGINT ends the chat and alice's client.
TEST_F(FaultTest, ServerEndedWithoutItsShutdown) {
    for (const auto& c : WITHOUT_SHUTDOWN) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            auto first = std::make_unique<RunningServer>();
            RunningClient alice("alice");
            RunningClient bob("bob");
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {first->Pid(), alice.receiver, bob.receiver}));
            const pid_t first_pid = first->Pid();
            c.end(first->term);
            EXPECT_EQ(first->term.WaitExit(), c.status);
            EXPECT_TRUE(first->term.WaitAllGone());
            first.reset();
            EXPECT_EQ(QueueId(MSQ_KEY), msq_id);
            EXPECT_EQ(ReadDirectory().server_pid, first_pid) << "the directory as the first server left it";
            EXPECT_TRUE(AllWaiting({alice.receiver, bob.receiver}));

            RunningServer second(ALREADY);
            ASSERT_TRUE(AllWaiting({second.Pid(), alice.receiver, bob.receiver}));
            alice.term.TypeLine("again");
            EXPECT_TRUE(bob.term.WaitFor("\n[alice]: again\n\nCHAT> "));
            ASSERT_TRUE(Quiet(msq_id, {second.Pid(), alice.receiver, bob.receiver}, {alice.Sender()}));
            Leave(bob, 0);
            EXPECT_TRUE(second.term.WaitFor("# [STRANGER] Disconnect... #\n"));
            second.Stop();
            ExpectChatEnded(alice);
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// A client killed (SIGKILL to the sender): no disconnect notice, its receiver ends with it,
// and its slot names the dead sender until the next client registers, which frees it: the
// same user id is let in again at once, and nobody was told of a departure.
TEST_F(FaultTest, ClientEndedWithoutItsShutdown) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    alice.term.Signal(SIGKILL);
    EXPECT_EQ(alice.term.WaitExit(), 128 + SIGKILL);
    EXPECT_TRUE(alice.term.WaitAllGone()) << "the receiver ended with its sender";
    EXPECT_EQ(ReadDirectory().proc1.p_id, alice.Sender()) << "the slot names the dead sender";
    EXPECT_EQ(QueueCount(msq_id), 0u) << "no disconnect notice";
    {
        RunningClient again("alice");
        EXPECT_EQ(ReadDirectory().proc1.p_id, again.Sender()) << "the id and the place are free again";
        EXPECT_TRUE(bob.term.WaitFor("\n[alice] entered.\n"));
        EXPECT_EQ(bob.term.Count("Disconnect"), 0);
        Leave(again);
    }
    Leave(bob);
    server.Stop();
}

// Clients killed one after another while alice stays: each next client (the same id, then
// new ones) is let in, and the server shows its arrival once and one pair line naming alice
// and it (docs/design.md, The server's start: the table of entered names).
TEST_F(FaultTest, ArrivalsAfterKilledClients) {
    ChatOfOne chat("alice");
    auto& [server, alice, msq_id] = chat;
    ASSERT_TRUE(chat.Quiet());
    auto victim = std::make_unique<RunningClient>("bob");
    ASSERT_TRUE(server.term.WaitFor("# [alice] & [bob] enjoy chatting\n"));
    for (const char* next : {"bob", "carol", "dave", "erin"}) {
        SCOPED_TRACE(next);
        victim->term.Signal(SIGKILL);
        EXPECT_EQ(victim->term.WaitExit(), 128 + SIGKILL);
        EXPECT_TRUE(victim->term.WaitAllGone());
        victim.reset();
        const std::size_t from = server.term.Screen().size();
        victim = std::make_unique<RunningClient>(next);
        const std::string lines = std::string("# [") + next + "] has entered. #\n# [alice] & [" + next +
                                  "] enjoy chatting\n";
        EXPECT_TRUE(server.term.WaitFor(lines)) << server.term.Screen();
        ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, victim->receiver}));
        EXPECT_EQ(server.term.Screen().substr(from), lines) << "one arrival, one pair line, nothing else";
    }
    Leave(*victim);
    Leave(alice);
    server.Stop();
}

// A client killed whose parent does not reap it (a zombie: here its parent is
// a shell that became sleep) keeps neither its user id nor its place.
TEST_F(FaultTest, ZombieClientKeepsNothing) {
    ChatOfOne chat("alice");
    auto& [server, alice, msq_id] = chat;
    ASSERT_TRUE(chat.Quiet());
    Terminal holder("/bin/sh", {"sh", "-c", CLIENT_PROGRAM + " bob & exec sleep 1000"});
    ASSERT_TRUE(holder.WaitFor(CLIENT_STARTED)) << holder.Screen();
    const pid_t bob = WaitOnlyChild(holder.Pid());
    ASSERT_GT(bob, 0);
    ASSERT_TRUE(server.term.WaitFor("# [bob] has entered. #\n"));
    ASSERT_EQ(ReadDirectory().proc2.p_id, bob);
    ASSERT_EQ(kill(bob, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([bob] { return ProcessState(bob) == 'Z'; })) << "bob's sender is left a zombie";
    {
        RunningClient again("bob");
        EXPECT_EQ(ReadDirectory().proc2.p_id, again.Sender()) << "the id and the place are free again";
        EXPECT_TRUE(server.term.WaitFor("# [alice] & [bob] enjoy chatting\n", 2));
        Leave(again);
    }
    EXPECT_EQ(ProcessState(bob), 'Z') << "still unreaped: the chat reaped nothing";
    holder.Signal(SIGKILL);
    Leave(alice);
    server.Stop();
}

// Records that no client sends, put on the queue by any process of the
// account, followed each by a good one: the server handles each as the row
// says and is still serving after all of them.
TEST_F(FaultTest, ServerTakesBadRecords) {
    const std::string x160(160, 'x');
    const BadRecord cases[] = {
        {"a body one byte longer than a chat body: dropped", 1, Body(MSQ_BODY_SIZE + 1, CHAT_ENTERED, "big"), ""},
        {"a body of 8192 bytes, the largest message: dropped", 1, Body(8192, CHAT_ENTERED, "big"), ""},
        {"unterminated sender and text: read within the fields", 1, Body(MSQ_BODY_SIZE, CHAT_ENTERED, x160),
         "# [" + std::string(19, 'x') + "] has entered. #\n"},
        {"message type 2: taken as any other", 2, Body(MSQ_BODY_SIZE, CHAT_ENTERED, "two"), "# [two] has entered. #\n"},
        {"message type LONG_MAX", LONG_MAX, Body(MSQ_BODY_SIZE, CHAT_DISCONNECT, "max"), "# [max] Disconnect... #\n"},
        {"status 7: nothing", 1, Body(MSQ_BODY_SIZE, 7, "seven"), ""},
        {"status INT_MIN: nothing", 1, Body(MSQ_BODY_SIZE, INT_MIN, "min"), ""},
        {"status INT_MAX: nothing", 1, Body(MSQ_BODY_SIZE, INT_MAX, "max"), ""},
        {"an empty body: a zero record, nothing", 1, {}, ""},
        {"a body of the status alone: an arrival without a name", 1, Body(4, CHAT_ENTERED, ""),
         "# [] has entered. #\n"},
        {"a body that ends inside the sender", 1, Body(20, CHAT_ENTERED, "shortname"), "# [shortname] has entered. #\n"},
        {"a body of 2247 bytes", 1, Body(MSQ_BODY_SIZE - 1, CHAT_DISCONNECT, "STRANGER"),
         "# [STRANGER] Disconnect... #\n"},
    };
    RunningServer server;
    const int msq_id = QueueId(MSQ_KEY);
    std::string expected = SERVER_STARTED;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        [&] {  // an ASSERT ends this row only
            ASSERT_TRUE(InjectBody(msq_id, c.body, c.mtype));
            // A departure after it shows that the server goes on; its count
            // stays at or below 1, so no pair line comes.
            ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_DISCONNECT, "mark", "exit")));
            expected += c.shown + "# [mark] Disconnect... #\n";
            ASSERT_TRUE(server.term.WaitFor("# [mark] Disconnect... #\n", static_cast<int>(&c - cases) + 1))
                << server.term.Screen();
            ASSERT_TRUE(Quiet(msq_id, {server.Pid()}));
        }();
    }
    server.Stop();
    EXPECT_EQ(server.term.Screen(), expected + SERVER_SHUTDOWN);
}

// A record longer than a chat body while the server and both receivers wait: the kernel fails
// all three receives with E2BIG and leaves it at the head, where it would end them all. One
// drops it, none takes a good record in its place, and the next line arrives exactly once.
TEST_F(FaultTest, LongRecordWhileAllWait) {
    ChatOfTwo chat;
    auto& [server, alice, bob, msq_id] = chat;
    ASSERT_TRUE(InjectBody(msq_id, Body(4000, CHAT_LINE, "big")));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}));
    alice.term.TypeLine("after");
    EXPECT_TRUE(bob.term.WaitFor("\n[alice]: after\n\nCHAT> "));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}, {alice.Sender()}));
    EXPECT_EQ(bob.term.Count("[alice]: after"), 1);
    EXPECT_EQ(bob.term.Count("[big]"), 0);
    for (RunningClient* c : {&alice, &bob}) EXPECT_EQ(c->term.Count("errored buffer data"), 0);
    Leave(alice, 0);
    Leave(bob, 0);
    server.Stop();
}

// A record longer than a chat body left at the head of the queue by an earlier
// chat: a new server serves past it, and so does a new client's receiver.
TEST_F(FaultTest, LongRecordLeftAtTheHead) {
    ASSERT_GE(ShmInit(ReapedPid()), 0);
    const int msq_id = SelectMsqId();
    ASSERT_TRUE(InjectBody(msq_id, Body(MSQ_BODY_SIZE + 1, CHAT_ENTERED, "big")));
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_ENTERED, "early", "startup")));
    RunningServer server(ALREADY);
    EXPECT_TRUE(server.term.WaitFor("# [early] has entered. #\n"));
    ASSERT_TRUE(Quiet(msq_id, {server.Pid()}));

    ASSERT_TRUE(StopProcess(server.Pid()));
    ASSERT_TRUE(InjectBody(msq_id, Body(MSQ_BODY_SIZE + 1, CHAT_LINE, "big")));
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "early", "hello")));
    Terminal alice(CLIENT_PROGRAM, {"client", "alice"});
    EXPECT_TRUE(alice.WaitFor("\n[early]: hello\n\nCHAT> "));
    EXPECT_EQ(alice.Count("errored buffer data"), 0);
    ContinueProcess(server.Pid());
    alice.TypeLine("exit");
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    server.Stop();
}

// Signals during the goodbye, after Ctrl-C or "exit": SIGINT, SIGTERM and SIGHUP stay held
// (no handler runs) and the goodbye's pause takes them one by one as they come. The client ends
// by the signal it left by, or after "exit" by the first that came in the pause, whatever its
// number. However many came: one disconnect notice, no failure line, the slot freed. The
// sender stops at the pause point before each of its waits (the first right after the notice
// went out), and there each signal is sent, then seen taken before the next is sent.
TEST_F(FaultTest, SignalsDuringTheShutdownSequence) {
    struct Step {
        void (*send)(Terminal&);
        int sig;  // what the step leaves pending
    };
    const Step key{[](Terminal& t) { t.Interrupt(); }, SIGINT};
    const Step burst{[](Terminal& t) {
                         for (int i = 0; i < 100; ++i) t.Signal(SIGINT);
                     },
                     SIGINT};
    const Step sigint{[](Terminal& t) { t.Signal(SIGINT); }, SIGINT};
    const Step sigterm{[](Terminal& t) { t.Signal(SIGTERM); }, SIGTERM};
    const Step sighup{[](Terminal& t) { t.Signal(SIGHUP); }, SIGHUP};
    const auto by_key = [](Terminal& t) { t.Interrupt(); };
    const auto by_exit = [](Terminal& t) { t.TypeLine("exit"); };
    const struct {
        const char* title;
        void (*leave)(Terminal&);
        std::vector<Step> during;
        int status;
    } cases[] = {
        {"Ctrl-C, then the interrupt key again", by_key, {key}, 128 + SIGINT},
        {"Ctrl-C, then a burst of a hundred SIGINTs", by_key, {burst}, 128 + SIGINT},
        {"Ctrl-C, then SIGTERM", by_key, {sigterm}, 128 + SIGINT},
        {"Ctrl-C, then the terminal's hangup", by_key, {sighup}, 128 + SIGINT},
        {"exit, then SIGINT, then SIGTERM", by_exit, {sigint, sigterm}, 128 + SIGINT},
        {"exit, then SIGTERM, then SIGINT", by_exit, {sigterm, sigint}, 128 + SIGTERM},
        {"exit, then the hangup, then SIGINT", by_exit, {sighup, sigint}, 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            RunningServer server;
            RunningClient alice("alice", PauseBefore("goodbye-pause:1+"));
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver}));
            // Stopped, so that the notice's copies, one for each, stay on the queue.
            ASSERT_TRUE(StopProcess(server.Pid()));
            ASSERT_TRUE(StopProcess(alice.receiver));
            const pid_t sender = alice.Sender();

            c.leave(alice.term);
            for (const Step& step : c.during) {
                ASSERT_TRUE(WaitStopped(sender)) << "at the goodbye's pause point";
                EXPECT_EQ(QueueCount(msq_id), 2u) << "the notice went out";
                EXPECT_EQ(ReadDirectory().proc1.p_id, sender) << "the slot is not yet freed";
                EXPECT_TRUE(Exists(alice.receiver)) << "it lives through the goodbye: the key's SIGINT is not its";
                step.send(alice.term);
                ASSERT_TRUE(WaitUntil([&] { return Pending(sender, step.sig); }));
                EXPECT_TRUE(Blocks(sender, step.sig)) << "held: it waits to be taken";
                ContinueProcess(sender);
                ASSERT_TRUE(WaitUntil([&] { return !Pending(sender, step.sig); })) << "taken in the pause";
            }
            // The pass after the last signal taken; then the second runs out.
            ASSERT_TRUE(WaitStopped(sender));
            EXPECT_EQ(ReadDirectory().proc1.p_id, sender);
            ContinueProcess(sender);

            EXPECT_EQ(alice.term.WaitExit(), c.status);
            EXPECT_TRUE(alice.term.WaitAllGone());
            EXPECT_EQ(alice.term.Count(REMOVE_FAILED), 0);
            EXPECT_EQ(CountNotices(TakeAll(msq_id)), 2) << "the two copies of one notice, however many signals";
            EXPECT_EQ(ReadDirectory().proc1.p_id, -1);
            ContinueProcess(server.Pid());
            server.Stop();
        }();
    }
}

// Under nohup (SIGHUP ignored from the start) a hang-up during the goodbye of "exit" is no way
// to end: it is taken in the pause, held as the others are, and the client ends with status 0.
TEST_F(FaultTest, HangupIgnoredDuringTheGoodbye) {
    ChatOfOne chat("bob");
    auto& [server, bob, msq_id] = chat;
    TerminalOptions options = PauseBefore("goodbye-pause:1+");
    Terminal alice("/bin/sh", {"sh", "-c", "trap '' HUP; exec \"$0\" alice", CLIENT_PROGRAM}, options);
    ASSERT_TRUE(alice.WaitFor(CLIENT_STARTED)) << alice.Screen();
    ASSERT_TRUE(bob.term.WaitFor("\n[alice] entered.\n"));
    alice.TypeLine("exit");
    ASSERT_TRUE(WaitStopped(alice.Pid())) << "at the goodbye's pause point";
    alice.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Pending(alice.Pid(), SIGHUP); })) << "held, though ignored";
    ContinueProcess(alice.Pid());
    ASSERT_TRUE(WaitUntil([&] { return !Pending(alice.Pid(), SIGHUP); })) << "taken in the pause";
    ASSERT_TRUE(WaitStopped(alice.Pid()));
    ContinueProcess(alice.Pid());
    EXPECT_EQ(alice.WaitExit(), 0);
    EXPECT_TRUE(alice.WaitAllGone());
    EXPECT_TRUE(bob.term.WaitFor("\n[alice] Disconnect.\n"));
    EXPECT_EQ(alice.Count(REMOVE_FAILED), 0);
    Leave(bob);
    server.Stop();
}

// Another user of the machine (nobody, 65534): the objects are mode 0600, so it can neither
// attach the directory nor receive from or send to the queue, and its client refuses the
// directory that is not its own (status 1), leaving the running chat as it was.
TEST_F(FaultTest, AnotherUser) {
    constexpr int NOBODY = 65534;
    if (!UserIsMapped(NOBODY))
        GTEST_SKIP() << "running a program under another user needs root: the user namespace of an ordinary "
                        "account holds no second user";
    ChatOfOne chat("alice");
    auto& [server, alice, msq_id] = chat;
    ASSERT_TRUE(chat.Quiet());
    ASSERT_TRUE(StopProcess(server.Pid()));
    ASSERT_TRUE(StopProcess(alice.receiver));
    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, "alice", "private")));
    const auto directory = ReadSegment(SegmentId(SHM_KEY));

    // A process of the other user tries each access; bit n of its status says
    // that try n was refused with EACCES.
    const int shm_id = SegmentId(SHM_KEY);
    const pid_t probe = fork();
    if (probe == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(100);
        int refused = 0;
        errno = 0;
        if (shmat(shm_id, nullptr, 0) == reinterpret_cast<void*>(-1) && errno == EACCES) refused |= 1;
        errno = 0;
        if (shmat(shm_id, nullptr, SHM_RDONLY) == reinterpret_cast<void*>(-1) && errno == EACCES) refused |= 2;
        ChatMsg msg = MakeChat(CHAT_LINE, "eve", "spoof");
        errno = 0;
        if (msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, IPC_NOWAIT) == -1 && errno == EACCES) refused |= 4;
        errno = 0;
        if (msgsnd(msq_id, &msg, MSQ_BODY_SIZE, IPC_NOWAIT) == -1 && errno == EACCES) refused |= 8;
        _exit(refused);
    }
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1 | 2 | 4 | 8) << "attach, read-only attach, receive, send";
    EXPECT_EQ(QueueCount(msq_id), 1u) << "the record is still there, and no other came";

    TerminalOptions nobody;
    nobody.uid = NOBODY;
    nobody.gid = NOBODY;
    {
        Terminal eve(CLIENT_PROGRAM, {"client", "eve"}, nobody);
        EXPECT_EQ(eve.WaitExit(), 1);
        EXPECT_TRUE(eve.WaitAllGone());
        EXPECT_EQ(eve.Screen(), "The process can not be executed.\nThe process directory belongs to another user.\n");
    }
    EXPECT_EQ(ReadSegment(SegmentId(SHM_KEY)), directory) << "the directory is unchanged";
    EXPECT_EQ(QueueCount(msq_id), 1u);
    ContinueProcess(alice.receiver);
    ASSERT_TRUE(Quiet(msq_id, {alice.receiver}));
    ContinueProcess(server.Pid());
    Leave(alice, 0);
    server.Stop();
}

// Objects of another account under the chat's keys (made by it, or given to it by IPC_SET):
// server and client refuse them with a line and status 1 and leave them as they were; the
// server removes a directory it made itself. Our own objects of a wider mode are served.
TEST_F(FaultTest, ObjectsOfAnotherAccount) {
    const struct {
        const char* title;
        Arranged (*arrange)();
        const char* server_screen;
        const char* client_screen;
    } cases[] = {
        {"another account made the directory and the queue, mode 0666",
         [] { return AsOtherAccount(MakeOpenChat); }, "Error: shared memory belongs to another user\n",
         "The process can not be executed.\nThe process directory belongs to another user.\n"},
        {"another account made the queue first, mode 0666",
         [] { return AsOtherAccount(MakeOpenQueue); }, "Error: message queue belongs to another user\n",
         "The process can not be executed.\nError\nNo server is running.\n"},  // no directory left
        {"our directory names another account's queue",
         []() -> Arranged {
             if (Arranged failed = AsOtherAccount(MakeOpenQueue)) return failed;
             return CheckStep(ShmInit(4242) >= 0, "ShmInit");
         },
         "Error: message queue belongs to another user\n",
         "The process can not be executed.\nThe chat queue belongs to another user.\n"},
        {"another account made the chat and gave the directory to us",
         []() -> Arranged {
             if (Arranged failed = AsOtherAccount(MakeOpenChat)) return failed;
             return GiveSegment(SegmentId(SHM_KEY), geteuid());
         },
         "Error: shared memory belongs to another user\n",
         "The process can not be executed.\nThe process directory belongs to another user.\n"},
        {"another account made the queue and gave it to us, our directory names it",
         []() -> Arranged {
             if (Arranged failed = AsOtherAccount(MakeOpenQueue)) return failed;
             if (Arranged failed = GiveQueue(QueueId(MSQ_KEY), geteuid())) return failed;
             return CheckStep(ShmInit(4242) >= 0, "ShmInit");
         },
         "Error: message queue belongs to another user\n",
         "The process can not be executed.\nThe chat queue belongs to another user.\n"},
        {"our directory given to another account",
         []() -> Arranged {
             if (Arranged failed = OtherAccountMapped()) return failed;
             if (Arranged failed = CheckStep(ShmInit(4242) >= 0, "ShmInit")) return failed;
             return GiveSegment(SegmentId(SHM_KEY));
         },
         "Error: shared memory belongs to another user\n",
         "The process can not be executed.\nThe process directory belongs to another user.\n"},
        {"our queue given to another account",
         []() -> Arranged {
             if (Arranged failed = OtherAccountMapped()) return failed;
             if (Arranged failed = CheckStep(ShmInit(4242) >= 0, "ShmInit")) return failed;
             return GiveQueue(QueueId(MSQ_KEY));
         },
         "Error: message queue belongs to another user\n",
         "The process can not be executed.\nThe chat queue belongs to another user.\n"},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        if (!RowIsSetUp(c.arrange(), c.title, skipped)) continue;
        const std::string before = ChatObjects();
        {
            Terminal server(SERVER_PROGRAM, {"server"});
            EXPECT_EQ(server.WaitExit(), 1);
            EXPECT_EQ(server.Screen(), c.server_screen);
        }
        EXPECT_EQ(ChatObjects(), before);
        {
            Terminal client(CLIENT_PROGRAM, {"client", "alice"});
            EXPECT_EQ(client.WaitExit(), 1);
            EXPECT_TRUE(client.WaitAllGone());
            EXPECT_EQ(client.Screen(), c.client_screen);
        }
        EXPECT_EQ(ChatObjects(), before);
        RemoveAllIpcObjects();
    }

    {
        // Our own objects, readable by all: served.
        SCOPED_TRACE("our own objects of mode 0644");
        const CaseNamespace case_namespace;
        ASSERT_GE(ShmInit(4242), 0);
        shmid_ds shm{};
        msqid_ds msq{};
        ASSERT_EQ(shmctl(SegmentId(SHM_KEY), IPC_STAT, &shm), 0);
        ASSERT_EQ(msgctl(QueueId(MSQ_KEY), IPC_STAT, &msq), 0);
        shm.shm_perm.mode = msq.msg_perm.mode = 0644;
        ASSERT_EQ(shmctl(SegmentId(SHM_KEY), IPC_SET, &shm), 0);
        ASSERT_EQ(msgctl(QueueId(MSQ_KEY), IPC_SET, &msq), 0);
        RunningServer server(ALREADY);
        RunningClient alice("alice");
        Leave(alice);
        server.Stop();
    }
    SKIP_IF_ROWS_SKIPPED(skipped);
}

// Another account's queue of mode 0600 under the key, which an unprivileged server may not
// even open: refused as another account's before anything is made beside it, and left as it
// was. The server runs as a third account, since root may open any queue.
TEST_F(FaultTest, ClosedQueueOfAnotherAccount) {
    const uid_t third = OTHER - 1;
    if (!UserIsMapped(OTHER) || !UserIsMapped(third))
        GTEST_SKIP() << "objects of another account need root: the user namespace of an ordinary account holds "
                        "no second user";
    REQUIRE_SETUP(AsOtherAccount(MakeClosedQueue));
    const std::string before = ChatObjects();
    TerminalOptions options;
    options.uid = static_cast<int>(third);
    options.gid = static_cast<int>(third);
    {
        Terminal server(SERVER_PROGRAM, {"server"}, options);
        EXPECT_EQ(server.WaitExit(), 1);
        EXPECT_EQ(server.Screen(), "Error: message queue belongs to another user\n");
    }
    EXPECT_EQ(ChatObjects(), before);
    EXPECT_EQ(CountIpcObjects(), 1u) << "nothing made beside it";
    RemoveAllIpcObjects();
}

// A signal at each point of the server's start, where the preloaded library stops it: held
// until the chat is whole (docs/design.md, The server's start). The interrupt key then ends it
// as usual; SIGTERM and the hang-up end it by their default action, the chat left to serve.
TEST_F(FaultTest, SignalDuringServerStartup) {
    const struct {
        const char* title;
        const char* pause_before;
        bool directory, queue, named;  // what exists at that point; the directory names the server
        int sig;
    } cases[] = {
        {"before anything is made", "shmget", false, false, false, SIGINT},
        {"the directory made, still zero-filled", "shmat", true, false, false, SIGINT},
        {"the directory made, before the queue is", "msgget:2", true, false, false, SIGINT},
        {"both made, before they are checked", "msgctl", true, true, true, SIGINT},
        {"SIGTERM before the queue is made", "msgget:2", true, false, false, SIGTERM},
        {"the hang-up before anything is made", "shmget", false, false, false, SIGHUP},
        {"the hang-up with the directory zero-filled", "shmat", true, false, false, SIGHUP},
        {"the hang-up before the queue is made", "msgget:2", true, false, false, SIGHUP},
        {"the hang-up before the directory names its server", "directory-filled", true, true, false, SIGHUP},
        {"the hang-up before the checks", "msgctl", true, true, true, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            Terminal server(SERVER_PROGRAM, {"server"}, PauseBefore(c.pause_before));
            ASSERT_TRUE(WaitStopped(server.Pid()));
            EXPECT_EQ(SegmentId(SHM_KEY) >= 0, c.directory);
            EXPECT_EQ(QueueId(MSQ_KEY) >= 0, c.queue);
            EXPECT_EQ(ReadDirectory().server_pid == server.Pid(), c.named);
            if (c.sig == SIGINT) {
                server.Interrupt();
            } else {
                server.Signal(c.sig);
            }
            ASSERT_TRUE(WaitUntil([&] { return Pending(server.Pid(), c.sig); }));
            ContinueProcess(server.Pid());
            if (c.sig == SIGINT) {
                ASSERT_EQ(server.WaitExit(), 0);
                // "^C" is the terminal's echo of the key.
                EXPECT_EQ(server.Screen(), std::string("^C") + SERVER_STARTED + SERVER_SHUTDOWN);
                EXPECT_EQ(CountIpcObjects(), 0u);
                return;
            }
            // The start is whole before the signal ends the server: the next
            // server takes the chat over, and a client joins it.
            ASSERT_EQ(server.WaitExit(), 128 + c.sig);
            ASSERT_EQ(server.Screen(), SERVER_STARTED);
            const ProcessDir dir = ReadDirectory();
            ASSERT_EQ(dir.server_pid, server.Pid());
            ASSERT_EQ(dir.msq_id, QueueId(MSQ_KEY));
            EXPECT_EQ(dir.proc1.p_id, -1);
            EXPECT_EQ(dir.proc2.p_id, -1);
            RunningServer next(ALREADY);
            {
                RunningClient alice("alice");
                EXPECT_TRUE(next.term.WaitFor("# [alice] has entered. #\n"));
                Leave(alice);
            }
            EXPECT_TRUE(next.term.WaitFor("# [STRANGER] Disconnect... #\n"));
            next.Stop();
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// Load: 10,000 records through a running server, put on the queue in bursts
// of seven (what a queue of the default size holds), each burst taken before
// the next. The server takes every one and prints its lines, in order.
TEST_F(FaultTest, TenThousandRecords) {
    constexpr int TOTAL = 10000, BURST = 7;
    RunningServer server;
    const int msq_id = QueueId(MSQ_KEY);
    // Arrival, chat line, departure, over and over: the count never reaches
    // 2, so no pair line comes.
    std::string expected = SERVER_STARTED;
    for (int first = 0; first < TOTAL; first += BURST) {
        for (int i = first; i < std::min(first + BURST, TOTAL); ++i) {
            const std::string name = "u" + std::to_string(i);
            switch (i % 3) {
                case 0:
                    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_ENTERED, name, "startup")));
                    expected += "# [" + name + "] has entered. #\n";
                    break;
                case 1:
                    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_LINE, name, "word")));
                    break;
                default:
                    ASSERT_TRUE(Inject(msq_id, MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")));
                    expected += "# [STRANGER] Disconnect... #\n";
            }
        }
        // Reading the screen keeps the terminal from filling up.
        ASSERT_TRUE(WaitUntil([&] {
            server.term.Screen();
            return QueueCount(msq_id) == 0 && BlockedInMsgrcv(server.Pid());
        }));
    }
    ASSERT_TRUE(server.term.WaitFor("STRANGER", TOTAL / 3));
    server.Stop();
    const std::string screen = server.term.Screen();
    EXPECT_EQ(server.term.Count(" has entered. #\n"), (TOTAL + 2) / 3);
    EXPECT_EQ(server.term.Count(" Disconnect... #\n"), TOTAL / 3);
    EXPECT_TRUE(screen == expected + SERVER_SHUTDOWN) << "the lines in order";
}
