// When a sender sends, and how many copies: the look at the chat's
// processes, against real processes that wait in msgrcv, run, stop or have
// gone, and the /proc reader under it.

#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chat_records.h"
#include "chatsend.h"
#include "ipc_msq.h"
#include "namespace.h"
#include "procdir.h"
#include "procs.h"
#include "private_ns.h"
#include "procwatch.h"
#include "raw_ipc.h"

namespace {

class ChatSendTest : public IpcTest {};

// How many records a stand-in receiver takes: every one; one, then it
// sleeps outside msgrcv, as a receiver busy showing it; or one at a time,
// each time stopping itself until the test lets it wait again.
enum class Takes { Every, One, OneThenStop };

// A process that waits in msgrcv on msq_id until it is killed.
pid_t StartWaiter(int msq_id, Takes takes = Takes::Every) {
    const pid_t pid = fork();
    if (pid == 0) {
        ChatMsg msg;
        do {
            msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, 0);
            if (takes == Takes::OneThenStop) raise(SIGSTOP);
        } while (takes != Takes::One);
        for (;;) pause();
    }
    return pid;
}

// The look's pause points (pause_point.h): the test's action, when it has
// one, runs at each.
std::function<void(const char*)> at_point;

}  // namespace

extern "C" void chat_pause_point(const char* name) {
    if (at_point) at_point(name);
}

namespace {

// How the other client's sender behaves. Uninterruptible: in state D, waiting for a vfork child
// that never execs, as a sender may inside a system call amid its sends. HoldingStopSignals:
// asleep with SIGTSTP blocked, as amid its sends, so that a SIGSTOP stops it there.
enum class OtherSender { Sleeping, Running, Uninterruptible, HoldingStopSignals };

// The other client: a sender that sleeps or runs, and its child, a receiver
// that waits in msgrcv; for Uninterruptible also the vfork child it waits
// for.
struct OtherClient {
    pid_t sender = -1;
    pid_t receiver = -1;
    pid_t vfork_child = -1;
};

OtherClient StartOtherClient(int msq_id, OtherSender how, Takes takes) {
    OtherClient other;
    int pids[2];  // the sender's children tell the test their pids
    if (pipe(pids) != 0) return other;
    other.sender = fork();
    if (other.sender == 0) {
        close(pids[0]);
        const pid_t receiver = StartWaiter(msq_id, takes);
        (void)!write(pids[1], &receiver, sizeof receiver);
        if (how == OtherSender::Running)
            for (;;) asm volatile("" ::: "memory");  // runs, and is never optimised away
        if (how == OtherSender::HoldingStopSignals) {
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTSTP);
            sigprocmask(SIG_BLOCK, &stop, nullptr);
        }
        const pid_t sender = getpid();
        if (how == OtherSender::Uninterruptible && vfork() == 0) {
            // Ends with the sender that waits for it, and says who it is
            // once that holds.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != sender) _exit(0);
            const pid_t self = getpid();
            (void)!write(pids[1], &self, sizeof self);
            for (;;) pause();
        }
        close(pids[1]);
        for (;;) pause();
    }
    close(pids[1]);
    if (read(pids[0], &other.receiver, sizeof other.receiver) != sizeof other.receiver) other.receiver = -1;
    if (how == OtherSender::Uninterruptible &&
        read(pids[0], &other.vfork_child, sizeof other.vfork_child) != sizeof other.vfork_child)
        other.vfork_child = -1;
    close(pids[0]);
    return other;
}

void EndProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A chat as one sender sees it: the directory and the queue (ShmInit), a stand-in server and
// this process's own receiver waiting in msgrcv, this process registered as alice, and bob as
// the other client when wanted.
struct Scene {
    int msq_id = -1;
    pid_t server = -1;
    pid_t receiver = -1;
    OtherClient bob;
    std::vector<pid_t> zombies;  // children ended but not yet reaped

    Scene(bool with_bob, OtherSender how, Takes takes = Takes::Every) {
        EXPECT_GE(ShmInit(getpid()), 0);
        msq_id = SelectMsqId();
        // A stand-in server: a waiter whose pid the directory names.
        server = StartWaiter(msq_id, takes);
        ProcessDir dir = ReadDirectory();
        dir.server_pid = server;
        WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
        receiver = StartWaiter(msq_id, takes);
        EXPECT_EQ(InsertProcessStatus(getpid(), "alice"), 1);
        if (with_bob) {
            bob = StartOtherClient(msq_id, how, takes);
            EXPECT_EQ(InsertProcessStatus(bob.sender, "bob"), 1);
        }
        for (pid_t waiter : {server, receiver, bob.receiver}) {
            if (waiter > 0) {
                EXPECT_TRUE(WaitBlockedInMsgrcv(waiter));
            }
        }
        if ((how == OtherSender::Sleeping || how == OtherSender::HoldingStopSignals) && with_bob) {
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(bob.sender) == 'S'; }));
        }
        if (how == OtherSender::Running && with_bob) {
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(bob.sender) == 'R'; }));
        }
        if (how == OtherSender::Uninterruptible && with_bob) {
            EXPECT_TRUE(WaitUntil([&] { return ProcessState(bob.sender) == 'D'; }));
        }
    }
    ~Scene() {
        if (bob.vfork_child > 0) kill(bob.vfork_child, SIGKILL);
        for (pid_t pid : {bob.receiver, bob.sender, receiver, server}) EndProcess(pid);
        ShmDrop();
        MsqDrop();
    }
    // Ends pid and leaves it unreaped: a zombie.
    void MakeZombie(pid_t pid) {
        kill(pid, SIGKILL);
        EXPECT_TRUE(WaitUntil([pid] { return ProcessState(pid) == 'Z'; }));
    }
};

TEST_F(ChatSendTest, LookAtTheChat) {
    const struct Row {
        const char* title;
        bool with_bob;
        OtherSender how;
        std::function<void(Scene&)> change;
        Look look;
        int copies;  // checked when the look is ready
    } rows[] = {
        {"both in, all three wait, the queue empty", true, OtherSender::Sleeping, nullptr, LOOK_READY, 3},
        {"alone: the server and the own receiver", false, OtherSender::Sleeping, nullptr, LOOK_READY, 2},
        {"nobody left to take a copy: none goes", false, OtherSender::Sleeping,
         [](Scene& s) {
             EndProcess(s.server);
             EndProcess(s.receiver);
             s.server = s.receiver = -1;
         },
         LOOK_READY, 0},
        {"the server stopped", true, OtherSender::Sleeping, [](Scene& s) { StopProcess(s.server); }, LOOK_WAIT, 0},
        {"the own receiver stopped", true, OtherSender::Sleeping, [](Scene& s) { StopProcess(s.receiver); },
         LOOK_WAIT, 0},
        {"the other receiver stopped", true, OtherSender::Sleeping, [](Scene& s) { StopProcess(s.bob.receiver); },
         LOOK_WAIT, 0},
        {"the other sender running", true, OtherSender::Running, nullptr, LOOK_WAIT, 0},
        {"the other sender in an uninterruptible wait", true, OtherSender::Uninterruptible, nullptr, LOOK_WAIT, 0},
        {"the other sender stopped in the middle of its sends (SIGSTOP)", true, OtherSender::HoldingStopSignals,
         [](Scene& s) { StopProcess(s.bob.sender); }, LOOK_WAIT, 0},
        {"the other sender stopped (Ctrl-Z)", true, OtherSender::Running,
         [](Scene& s) { StopProcess(s.bob.sender); }, LOOK_READY, 3},
        {"the own receiver ended, not yet reaped", true, OtherSender::Sleeping,
         [](Scene& s) { s.MakeZombie(s.receiver); }, LOOK_READY, 2},
        {"the other client's receiver ended, its sender not yet told", true, OtherSender::Sleeping,
         [](Scene& s) { s.MakeZombie(s.bob.receiver); }, LOOK_READY, 2},
        {"the other client killed, its slot left", true, OtherSender::Sleeping,
         [](Scene& s) {
             EndProcess(s.bob.receiver);
             EndProcess(s.bob.sender);
             s.bob = {};
         },
         LOOK_READY, 2},
        {"the server ended, not yet reaped", true, OtherSender::Sleeping,
         [](Scene& s) { s.MakeZombie(s.server); }, LOOK_READY, 2},
        {"the server killed", true, OtherSender::Sleeping,
         [](Scene& s) {
             EndProcess(s.server);
             s.server = -1;
         },
         LOOK_READY, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        Scene scene(row.with_bob, row.how);
        if (row.change) row.change(scene);
        ChatSender sender;
        ChatSenderInit(sender, getpid(), scene.receiver);
        ChatView view{};
        int copies = -1;
        const Look look = LookAtChat(sender, view, copies);
        EXPECT_EQ(look, row.look);
        if (row.look == LOOK_READY) {
            EXPECT_EQ(copies, row.copies);
            EXPECT_EQ(view.msq_id, scene.msq_id) << "the first copy's queue, from the same directory read";
        }
        // The look again, with the entries it left open: the same answer.
        EXPECT_EQ(LookAtChat(sender, view, copies), row.look);
        ChatSenderClose(sender);
        for (pid_t pid : {scene.server, scene.receiver, scene.bob.receiver, scene.bob.sender})
            if (pid > 0) ContinueProcess(pid);
    }
}

TEST_F(ChatSendTest, NoDirectoryNothingToLookAt) {
    ChatSender sender;
    ChatSenderInit(sender, getpid(), -1);
    ChatView view{};
    int copies = -1;
    EXPECT_EQ(LookAtChat(sender, view, copies), LOOK_NO_CHAT);
}

// A directory whose server pid is 0 (as a half-made one reads): /proc tells
// nothing of it, and the look says so rather than wait.
TEST_F(ChatSendTest, UnreadableServerIsBlind) {
    Scene scene(false, OtherSender::Sleeping);
    ProcessDir dir = ReadDirectory();
    dir.server_pid = 0;
    WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
    ChatSender sender;
    ChatSenderInit(sender, getpid(), scene.receiver);
    ChatView view{};
    int copies = -1;
    EXPECT_EQ(LookAtChat(sender, view, copies), LOOK_BLIND);
    EXPECT_EQ(copies, 2) << "the count where nothing is seen: the server and the own receiver";
    ChatSenderClose(sender);
}

// SendChat against stand-ins that take one record each: with all waiting, each of the three
// takes one copy and none is left; with the other receiver stopped the copies go at the bound,
// the two that wait take one each, and the stopped one's copy waits on the queue for it.
TEST_F(ChatSendTest, SendChatCopies) {
    const struct {
        const char* title;
        bool stop_bob_receiver;
        std::size_t left_on_queue;
    } rows[] = {
        {"everyone waits", false, 0},
        {"the other receiver stopped", true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const CaseNamespace case_namespace;
        Scene scene(true, OtherSender::Sleeping, Takes::One);
        if (row.stop_bob_receiver) {
            ASSERT_TRUE(StopProcess(scene.bob.receiver));
        }
        ChatSender sender;
        ChatSenderInit(sender, getpid(), scene.receiver);
        SendChat(sender, "alice", "hello", CHAT_LINE);
        // The waiters took their copies, one each: all three, or the two that were not stopped.
        std::vector<pid_t> takers = {scene.server, scene.receiver};
        if (!row.stop_bob_receiver) takers.push_back(scene.bob.receiver);
        for (pid_t waiter : takers) {
            EXPECT_TRUE(WaitUntil([waiter] { return !BlockedInMsgrcv(waiter); })) << "took no copy: " << waiter;
        }
        EXPECT_TRUE(WaitUntil([&] { return QueueCount(scene.msq_id) == row.left_on_queue; }))
            << QueueCount(scene.msq_id);
        if (row.left_on_queue > 0) {
            ChatMsg msg;
            ASSERT_TRUE(TakeChat(scene.msq_id, msg));
            EXPECT_TRUE(SameBytes(msg, MakeChat(CHAT_LINE, "alice", "hello"))) << "the record as it always was";
            EXPECT_EQ(sender.missed, 1) << "it went at its bound";
        } else {
            EXPECT_EQ(sender.missed, 0);
        }
        ContinueProcess(scene.bob.receiver);
        ChatSenderClose(sender);
    }
}

// The records byte for byte whatever came before: a sender rewrites only what differs from its
// last record, so nothing of a longer one may stay. The server is unreadable (the records go at
// the fixed gap) and the stand-ins are stopped, so that every copy stays on the queue.
TEST_F(ChatSendTest, RecordsWhateverCameBefore) {
    const std::string longest_word(259, 'w');
    const std::string long_text(2079, 't');
    const std::string long_sender(159, 's');
    const std::string too_long_text(3000, 'u');      // cut to the field's 2079
    const std::string too_long_sender(200, 'v');     // cut to the field's 159
    const struct {
        const char* from;
        const char* text;
        std::int32_t status;
    } sends[] = {
        {"alice", "startup", CHAT_ENTERED},
        {"alice", longest_word.c_str(), CHAT_LINE},
        {"alice", "hi", CHAT_LINE},
        {"alice", long_text.c_str(), CHAT_LINE},
        {"alice", "", CHAT_LINE},
        {long_sender.c_str(), "x", CHAT_LINE},
        {"STRANGER", "exit", CHAT_DISCONNECT},
        {"al", "hello", CHAT_LINE},
        {too_long_sender.c_str(), too_long_text.c_str(), CHAT_LINE},
        {"bob", "y", CHAT_LINE},
    };
    Scene scene(false, OtherSender::Sleeping);
    ProcessDir dir = ReadDirectory();
    dir.server_pid = 0;
    WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
    ASSERT_TRUE(StopProcess(scene.server));
    ASSERT_TRUE(StopProcess(scene.receiver));
    ChatSender sender;
    ChatSenderInit(sender, getpid(), scene.receiver);
    for (const auto& send : sends) {
        SCOPED_TRACE(std::string(send.from).substr(0, 10) + ": " + std::string(send.text).substr(0, 10));
        SendChat(sender, send.from, send.text, send.status);
        const std::vector<ChatMsg> got = TakeAll(scene.msq_id);
        ASSERT_EQ(got.size(), 2u) << "one copy for the server, one for the own receiver";
        // What fits of each, zeros after it.
        const ChatMsg expected = MakeChat(send.status, std::string_view(send.from).substr(0, sizeof(ChatMsg::sender) - 1),
                                          std::string_view(send.text).substr(0, sizeof(ChatMsg::text) - 1));
        for (const ChatMsg& msg : got) EXPECT_TRUE(SameBytes(msg, expected));
    }
    ChatSenderClose(sender);
}

// Fills a stretch of the stack with a pattern, so that a record that the next call leaves
// partly unwritten on the stack carries it onto the queue.
[[gnu::noinline]] void DirtyStack() {
    volatile unsigned char dirt[32768];
    for (auto& byte : dirt) byte = 0xA5;
}

// SendMsg fills its record on the stack: every field as given, cut to its width, the reserved
// bytes and everything past each string zero; three copies of it, field for field.
// It relies on SendMsg's stack frame falling inside the 32 KiB that DirtyStack dirtied.
TEST_F(ChatSendTest, SendMsgFillsEveryByte) {
    const std::string long_sender(159, 's'), long_text(2079, 't');
    const std::string too_long_sender(200, 'v'), too_long_text(3000, 'u');  // cut to 159 and 2079
    const struct {
        const char* title;
        std::int32_t type;
        std::string sender;
        std::string text;
        std::int32_t status;
    } rows[] = {
        {"an arrival", 1, "bob", "startup", CHAT_ENTERED},
        {"an empty text", 1, "alice", "", CHAT_LINE},
        {"a disconnect notice", 1, "STRANGER", "exit", CHAT_DISCONNECT},
        {"both fields full but their last byte", 1, long_sender, long_text, CHAT_LINE},
        {"both fields too long: cut", 1, too_long_sender, too_long_text, CHAT_LINE},
        {"another message type", 9, "bob", "typed", CHAT_LINE},
    };
    ASSERT_GE(ShmInit(getpid()), 0);
    const int msq_id = SelectMsqId();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        DirtyStack();
        SendMsg(row.type, row.sender.c_str(), row.text.c_str(), row.status);
        const std::vector<ChatMsg> got = TakeAll(msq_id);
        ASSERT_EQ(got.size(), 3u) << "three copies";
        const ChatMsg expected =
            MakeChat(row.status, std::string_view(row.sender).substr(0, sizeof(ChatMsg::sender) - 1),
                     std::string_view(row.text).substr(0, sizeof(ChatMsg::text) - 1), row.type);
        for (const ChatMsg& msg : got) EXPECT_TRUE(SameBytes(msg, expected)) << "every byte, zeros after the strings";
    }
    ShmDrop();
    MsqDrop();
}

// The other sender's whole stretch (a copy to each receiver) falls inside this look, right
// before it reads the other sender: a look that says ready must find every receiver waiting,
// so none may be read before the other sender (docs/design.md, The senders' turns).
TEST_F(ChatSendTest, TheOtherSendersStretchInsideALook) {
    Scene scene(true, OtherSender::Sleeping, Takes::OneThenStop);
    const pid_t server = scene.server, own = scene.receiver, other = scene.bob.receiver;
    std::vector<pid_t> read;  // the receivers the look has read so far
    bool stretched = false;
    std::size_t read_before = 0;  // of them, at the other sender's read
    at_point = [&](const char* name) {
        const std::string point = name;
        if (point == "look-server") read.push_back(server);
        if (point == "look-own-receiver") read.push_back(own);
        if (point == "look-other-receiver") read.push_back(other);
        if (point != "look-other-sender" || stretched) return;
        stretched = true;
        read_before = read.size();
        for (int copy = 0; copy < 3; ++copy) EXPECT_TRUE(Inject(scene.msq_id, MakeChat(CHAT_LINE, "bob", "hi")));
        for (pid_t receiver : {server, own, other}) EXPECT_TRUE(WaitStopped(receiver)) << "took its copy";
        // Those not read yet wait again; those read stay busy with their copy.
        for (pid_t receiver : {server, own, other}) {
            if (std::find(read.begin(), read.end(), receiver) != read.end()) continue;
            EXPECT_TRUE(ContinueProcess(receiver));
            EXPECT_TRUE(WaitBlockedInMsgrcv(receiver)) << "waits again";
        }
    };
    ChatSender sender;
    ChatSenderInit(sender, getpid(), own);
    ChatView view{};
    int copies = -1;
    const Look look = LookAtChat(sender, view, copies);
    at_point = nullptr;
    ASSERT_TRUE(stretched) << "the look never read the other sender";
    EXPECT_EQ(read_before, 0u) << "receivers read before the other sender";
    // The other sender seen outside its stretch, and every receiver waiting again: ready for
    // three copies, and each receiver still waits.
    EXPECT_EQ(look, LOOK_READY);
    EXPECT_EQ(copies, 3);
    for (pid_t receiver : {server, own, other}) EXPECT_TRUE(BlockedInMsgrcv(receiver)) << "ready while it is busy";
    EXPECT_EQ(QueueCount(scene.msq_id), 0u);
    ChatSenderClose(sender);
    for (pid_t receiver : {server, own, other}) ContinueProcess(receiver);
}

// The /proc reader: a process's state as it changes, and its first child.
TEST_F(ChatSendTest, ProcReader) {
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    ProcEntry stat = PROC_ENTRY_CLOSED;
    ASSERT_TRUE(ProcOpen(stat, child, "stat"));
    EXPECT_TRUE(WaitUntil([&] { return ProcState(stat) == PROC_SLEEPING; }));
    ASSERT_TRUE(StopProcess(child));
    EXPECT_EQ(ProcState(stat), PROC_STOPPED);
    EXPECT_EQ(ProcFirstChild(getpid()), child);
    // The signals a process holds blocked.
    EXPECT_EQ(ProcBlocks(child, SIGTSTP), 0);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &usr2, &before);
    EXPECT_EQ(ProcBlocks(getpid(), SIGUSR2), 1);
    EXPECT_EQ(ProcBlocks(getpid(), SIGTSTP), sigismember(&before, SIGTSTP));
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ProcEntry wchan = PROC_ENTRY_CLOSED;
    ASSERT_TRUE(ProcOpen(wchan, child, "wchan"));
    EXPECT_EQ(ProcWaitChannel(wchan), CHANNEL_ELSEWHERE) << "stopped, not in msgrcv";
    kill(child, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ProcState(stat) == PROC_GONE; })) << "a zombie counts as gone";
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcState(stat), PROC_GONE) << "reaped: the open entry fails to read";
    EXPECT_EQ(ProcWaitChannel(wchan), CHANNEL_GONE);
    EXPECT_EQ(ProcBlocks(child, SIGTSTP), -1) << "no such process any more";
    ProcEntry none = PROC_ENTRY_CLOSED;
    EXPECT_FALSE(ProcOpen(none, child, "stat")) << "no such process any more";
    EXPECT_EQ(ProcState(none), PROC_GONE);
    EXPECT_FALSE(ProcOpen(none, 0, "stat"));
    EXPECT_EQ(ProcState(none), PROC_UNREADABLE) << "no pid to look at";
    ProcClose(stat);
    ProcClose(wchan);
    ProcClose(none);
}

// Whether a process can still be one of the chat's: a process that is gone,
// a zombie, and one of another account (kill gives EPERM) are not; 0 and
// below name no process.
TEST_F(ChatSendTest, ProcessGone) {
    const pid_t running = fork();
    if (running == 0) {
        for (;;) pause();
    }
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_GT(running, 0);
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(zombie) == 'Z'; }));
    EXPECT_FALSE(ProcGone(getpid()));
    EXPECT_FALSE(ProcGone(running));
    EXPECT_TRUE(ProcGone(zombie)) << "ended, not yet reaped";
    EXPECT_TRUE(ProcGone(ReapedPid()));
    EXPECT_FALSE(ProcGone(0));
    EXPECT_FALSE(ProcGone(-1));
    EXPECT_EQ(ProcessState(zombie), 'Z') << "the look reaps nothing";
    EndProcess(running);
    EndProcess(zombie);
    // Another account's process: an ordinary account (whose user namespace
    // maps no second user) may not signal pid 1; root may signal anyone, so
    // there a process of user nobody looks at this one.
    constexpr int NOBODY = 65534;
    if (!UserIsMapped(NOBODY)) {
        ASSERT_EQ(kill(1, 0), -1);
        ASSERT_EQ(errno, EPERM) << "pid 1 is another account's";
        EXPECT_TRUE(ProcGone(1));
        return;
    }
    const pid_t root_process = getpid();
    const pid_t other = fork();
    if (other == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
        _exit(ProcGone(root_process) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a process of another account counts as gone (2: no setuid)";
}

}  // namespace
