// A running chat for end-to-end tests: the server and clients on terminals of
// their own, each started as a person would and waited for until it listens.
#pragma once

#include <signal.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "ipc_msq.h"
#include "procs.h"
#include "pty.h"
#include "raw_ipc.h"

inline const std::string SERVER_PROGRAM = PROGRAM_DIR "/server";
inline const std::string CLIENT_PROGRAM = PROGRAM_DIR "/client";
inline constexpr const char* SERVER_STARTED = "! Chatting server started !\n";
inline constexpr const char* SERVER_SHUTDOWN = "! Chatting server shutdown !\n";
inline constexpr const char* CLIENT_STARTED = "  ! Chatting client started !\nCHAT> ";
inline constexpr const char* REMOVE_FAILED = "remove process info from shared memory failed\n";
inline constexpr const char* CHAT_ENDED = "The chat has ended: the server has stopped.\n";
inline constexpr const char* RECEIVER_ENDED = "The receiver process has ended: leaving the chat.\n";

// A server that has started and waits in its receive.
struct RunningServer {
    Terminal term{SERVER_PROGRAM, {"server"}};
    explicit RunningServer(const char* first_line = SERVER_STARTED) {
        EXPECT_TRUE(term.WaitFor(first_line)) << term.Screen();
        EXPECT_TRUE(WaitBlockedInMsgrcv(term.Pid()));
    }
    pid_t Pid() const { return term.Pid(); }
    // SIGINT, and the server ends with status 0.
    void Stop() {
        term.Signal(SIGINT);
        EXPECT_EQ(term.WaitExit(), 0);
    }
};

// A client that has started: its sender shows the prompt, and its receiver
// (the sender's only child) waits in its receive.
struct RunningClient {
    Terminal term;
    pid_t receiver = -1;
    explicit RunningClient(const std::string& user_id, TerminalOptions options = {})
        : term(CLIENT_PROGRAM, {"client", user_id}, options) {
        EXPECT_TRUE(term.WaitFor(CLIENT_STARTED)) << term.Screen();
        receiver = WaitOnlyChild(term.Pid());
        EXPECT_GT(receiver, 0) << "the receiver process";
        EXPECT_TRUE(WaitBlockedInMsgrcv(receiver));
    }
    pid_t Sender() const { return term.Pid(); }
};

// Waits until every process named sleeps in msgrcv: a record's copies sent then go one to
// each, as the kernel hands each copy to the receiver that has waited longest
// (docs/design.md, The queue and its copies).
inline bool AllWaiting(std::initializer_list<pid_t> pids) {
    for (pid_t pid : pids)
        if (!WaitBlockedInMsgrcv(pid)) return false;
    return true;
}

// Waits until what was typed is sent, taken and handled: each of the senders has read all that
// was typed on its terminal and waits for input again (every copy of its last word is out), the
// queue is empty, every receiver waits. Without the senders, a copy still to be sent would go
// to whoever waits next; a sender that waits with a typed line still unread has sent nothing.
inline bool Quiet(int msq_id, std::initializer_list<pid_t> receivers, std::initializer_list<pid_t> senders = {}) {
    for (pid_t sender : senders)
        if (!WaitUntil([sender] { return WaitsForInput(sender); })) return false;
    return WaitUntil([msq_id] { return QueueCount(msq_id) == 0; }) && AllWaiting(receivers);
}

// Waits until a sender that pauses by clock_nanosleep (the bare peer of bench/) is in the
// one-second pause of its goodbye. The chat's own client is held in its pause by its pause
// point "goodbye-pause" instead.
inline bool WaitInPause(pid_t sender) {
    return WaitUntil([sender] { return SleepingIn(sender) == SYS_clock_nanosleep; });
}

// A chat of two as most end-to-end cases start it: the server, alice (under alice_options:
// a pause point, ...), bob, the queue empty and every receiving process waiting in msgrcv.
// A case names the parts with `auto& [server, alice, bob, msq_id] = chat;`.
struct ChatOfTwo {
    RunningServer server;
    RunningClient alice;
    RunningClient bob{"bob"};
    int msq_id = QueueId(MSQ_KEY);
    explicit ChatOfTwo(TerminalOptions alice_options = {}) : alice("alice", std::move(alice_options)) {
        EXPECT_TRUE(Quiet(msq_id, {server.Pid(), alice.receiver, bob.receiver}));
    }
};

// A chat of one: the server, then one client. Quiet() waits until the queue
// is empty and both receiving processes wait in msgrcv. A case names the
// parts with `auto& [server, alice, msq_id] = chat;`.
struct ChatOfOne {
    RunningServer server;
    RunningClient client;
    int msq_id = QueueId(MSQ_KEY);
    explicit ChatOfOne(const std::string& user_id) : client(user_id) {}
    bool Quiet() const { return ::Quiet(msq_id, {server.Pid(), client.receiver}); }
};

// The ways a client leaves with its goodbye while its terminal stays open, and the status a
// shell then shows: the rows that the tests of leaving share.
struct LeaveWay {
    const char* title;
    void (*leave)(Terminal&);
    int status;
};
inline const LeaveWay LEAVE_WAYS[] = {
    {"exit", [](Terminal& t) { t.TypeLine("exit"); }, 0},
    {"Ctrl-D", [](Terminal& t) { t.EndOfInput(); }, 0},
    {"Ctrl-C", [](Terminal& t) { t.Interrupt(); }, 128 + SIGINT},
    {"SIGTERM to the sender", [](Terminal& t) { t.Signal(SIGTERM); }, 128 + SIGTERM},
};

// Types "exit": the client ends with status 0, leaving no process, and its terminal shows the
// line of a failed slot removal failure_lines times (once for each run of the shutdown
// sequence that found its slot freed already).
inline void Leave(RunningClient& client, int failure_lines = 0) {
    client.term.TypeLine("exit");
    EXPECT_EQ(client.term.WaitExit(), 0);
    EXPECT_TRUE(client.term.WaitAllGone());
    if (failure_lines > 0) {
        EXPECT_TRUE(client.term.WaitFor(REMOVE_FAILED, failure_lines));
    }
    EXPECT_EQ(client.term.Count(REMOVE_FAILED), failure_lines);
}

// The client has ended by itself with its chat: its receiver's two lines,
// then the line that says so and nothing after it (no prompt), status 1, and
// no process left.
inline void ExpectChatEnded(RunningClient& client) {
    EXPECT_EQ(client.term.WaitExit(), 1);
    EXPECT_TRUE(client.term.WaitAllGone());
    const std::string screen = client.term.Screen();
    const std::string ended = CHAT_ENDED;
    const auto second_line = screen.rfind("errored buffer data : [");
    ASSERT_NE(second_line, std::string::npos) << screen;
    ASSERT_GE(screen.size(), ended.size()) << screen;
    EXPECT_EQ(screen.substr(screen.size() - ended.size()), ended) << screen;
    EXPECT_EQ(screen.find('\n', second_line), screen.size() - ended.size() - 1)
        << "the line comes right after the receiver's two: " << screen;
}
