#include "chatsend.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/select.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"

namespace {

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Fills msg once, each byte written once: the fields zero-filled past their
// text by CopyField.
void FillRecord(ChatMsg& msg, std::int32_t type, const char* sender, const char* text, std::int32_t status) {
    msg.msgtype = type;
    msg.status = status;
    std::memset(msg.reserved, 0, sizeof msg.reserved);
    CopyField(msg.sender, sender);
    CopyField(msg.text, text);
}

// Makes s.record the record of msgtype 1 from from with text and status,
// every byte as FillRecord writes it, writing only what differs from the
// record that it held.
void Refill(ChatSender& s, const char* from, const char* text, std::int32_t status) {
    s.record.msgtype = 1;
    s.record.status = status;
    s.sender_used = static_cast<std::uint32_t>(RecopyField(s.record.sender, from, s.sender_used));
    s.text_used = static_cast<std::uint32_t>(RecopyField(s.record.text, text, s.text_used));
}

// The other client's entries closed: it has gone, and its pid may be handed
// out again.
void ForgetOther(ChatSender& s) {
    ProcClose(s.other_stat);
    ProcClose(s.other_receiver);
    s.other_pid = 0;
}

// A process whose wait channel reads "0": running, or gone (a zombie, or it
// went since), as its stat tells, opened for this one read. 0 gone, or -1
// with the look's answer.
[[gnu::noinline]] int RunningOrGone(pid_t pid, Look& not_yet) {
    const ProcSeen seen = ProcStateOf(pid);
    if (seen == PROC_GONE) return 0;
    not_yet = seen == PROC_UNREADABLE ? LOOK_BLIND : LOOK_WAIT;
    return -1;
}

// What a receiver that the look counts is doing: 1 waits in msgrcv, 0 has
// gone (it takes no copy), or -1 with the look's answer when it is neither.
[[gnu::always_inline]] inline int Receiving(ProcEntry& wchan, pid_t pid, Look& not_yet) {
    switch (ProcWaitChannel(wchan)) {
        case CHANNEL_MSGRCV: return 1;
        case CHANNEL_GONE: return 0;
        case CHANNEL_UNREADABLE: not_yet = LOOK_BLIND; return -1;
        case CHANNEL_RUNNING: return RunningOrGone(pid, not_yet);  // busy with a record, or a zombie
        default: not_yet = LOOK_WAIT; return -1;  // asleep elsewhere: not yet back
    }
}

// What the other client's sender is doing, by its state: 1 not sending (S, or
// stopped outside its sends), 0 gone, or -1 with the look's answer when it may
// be sending or cannot be read (docs/design.md, The senders' turns).
[[gnu::always_inline]] inline int NotSending(ChatSender& s, Look& not_yet) {
    switch (ProcState(s.other_stat)) {
        case PROC_SLEEPING: return 1;
        case PROC_STOPPED:
            // Ctrl-Z cannot stop a sender that holds SIGTSTP: one stopped
            // so was stopped inside its sends (SIGSTOP, a debugger).
            if (ProcBlocks(s.other_pid, SIGTSTP) == 1) {
                not_yet = LOOK_WAIT;
                return -1;
            }
            return 1;
        case PROC_GONE: return 0;
        case PROC_UNREADABLE: not_yet = LOOK_BLIND; return -1;
        default: not_yet = LOOK_WAIT; return -1;
    }
}

}  // namespace

Look LookAtChat(ChatSender& s, ChatView& view, int& copies) {
    if (SelectChat(view) != 1) return LOOK_NO_CHAT;
    const std::int32_t other = view.slot_pid[0] == s.own_pid ? view.slot_pid[1] : view.slot_pid[0];
    bool other_in = other > 0 && other != s.own_pid;
    copies = 1 + (s.receiver_pid > 0 ? 1 : 0) + (other_in ? 1 : 0);
    Look not_yet = LOOK_WAIT;
    // The other sender is read first, before any receiver: seen outside its
    // stretch, its last copies went out before these reads (docs/design.md,
    // The senders' turns).
    if (other_in) {
        int idle = 0;
        // Twice at most: an entry kept open reads as gone also when its
        // process has ended and a new client has its pid; the second time
        // the entries are opened afresh.
        for (int fresh = 0; fresh < 2 && idle == 0; ++fresh) {
            if (s.other_pid != other) {
                // Another client, or the first look at this one.
                ForgetOther(s);
                // pid 0 in the entry: the other sender has no child.
                ProcOpen(s.other_receiver, ProcFirstChild(other), "wchan");
                s.other_pid = other;
            }
            ProcOpen(s.other_stat, other, "stat");
            PausePoint("look-other-sender");
            idle = NotSending(s, not_yet);
            if (idle == 0) ForgetOther(s);
        }
        if (idle < 0) return not_yet;
        if (idle == 0) {
            // A slot left by a process that has ended: nobody takes its copy.
            other_in = false;
            --copies;
        }
    }
    // The queue needs no look: a receiver asleep in msgrcv has nothing queued
    // for it. The server; one that has gone (killed, not replaced) takes none.
    ProcOpen(s.server_wchan, view.server_pid, "wchan");
    PausePoint("look-server");
    int server = Receiving(s.server_wchan, view.server_pid, not_yet);
    if (server == 0) {
        // Gone, or a new server has its pid: once more through a fresh entry.
        ProcClose(s.server_wchan);
        ProcOpen(s.server_wchan, view.server_pid, "wchan");
        server = Receiving(s.server_wchan, view.server_pid, not_yet);
    }
    if (server < 0) return not_yet;
    if (server == 0) {
        ProcClose(s.server_wchan);  // its pid may be handed out again
        --copies;
    }
    // The own receiver, unless it has ended (its receive failed when the
    // server went).
    if (s.receiver_pid > 0) {
        ProcOpen(s.receiver_wchan, s.receiver_pid, "wchan");
        PausePoint("look-own-receiver");
        const int own = Receiving(s.receiver_wchan, s.receiver_pid, not_yet);
        if (own < 0) return not_yet;
        if (own == 0) --copies;
    }
    if (!other_in) return LOOK_READY;
    // The other client's receiver: one that has gone takes no copy, nor does
    // none at all (pid 0: its sender has no child).
    PausePoint("look-other-receiver");
    const int other_receiving =
        s.other_receiver.pid == 0 ? 0 : Receiving(s.other_receiver, s.other_receiver.pid, not_yet);
    if (other_receiving < 0) return not_yet;
    if (other_receiving == 0) --copies;
    return LOOK_READY;
}

namespace {

// The copies: the first to the queue of the look's directory read, each
// other one after a fresh look-up.
void SendCopies(const ChatMsg& msg, int msq_id, int copies) {
    if (copies <= 0) return;  // nobody receives: a copy would stay for nobody
    msgsnd(msq_id, &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
    for (int copy = 1; copy < copies; ++copy) msgsnd(SelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}

// Sleeps for ns with the signal mask mask in force (the caller's own): the one
// place in a send where a stop signal may stop the sender, between looks.
void SleepWithMask(std::int64_t ns, const sigset_t& mask) {
    const timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pselect(0, nullptr, nullptr, nullptr, &pause, &mask);
}

// The pause between two looks: the sender of slot 1 looks again sooner, so
// that two senders that each saw the other running do not meet again.
std::int64_t RetryNs(const ChatView& view, pid_t own_pid) {
    return view.slot_pid[0] == own_pid ? 20'000 : 45'000;
}

}  // namespace

sigset_t LeavingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status) {
    ChatMsg msg;
    FillRecord(msg, type, sender, text, status);
    for (int copy = 0; copy < 3; ++copy) msgsnd(SelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}

void ChatSenderInit(ChatSender& sender, pid_t own_pid, pid_t receiver_pid) {
    std::memset(&sender, 0, sizeof sender);
    sender.own_pid = own_pid;
    sender.receiver_pid = receiver_pid;
    sender.server_wchan = PROC_ENTRY_CLOSED;
    sender.receiver_wchan = PROC_ENTRY_CLOSED;
    sender.other_stat = PROC_ENTRY_CLOSED;
    sender.other_receiver = PROC_ENTRY_CLOSED;
    // Ctrl-Z too: a sender stopped inside its stretch would count as idle to
    // the other sender, and send its rest on a stale look after "fg".
    sender.held = LeavingSignals();
    sigaddset(&sender.held, SIGTSTP);
    sigaddset(&sender.held, SIGTTIN);
    sigaddset(&sender.held, SIGTTOU);
}

void ChatSenderClose(ChatSender& sender) {
    for (ProcEntry* entry : {&sender.server_wchan, &sender.receiver_wchan, &sender.other_stat, &sender.other_receiver})
        ProcClose(*entry);
    sender.other_pid = 0;
}

void SendChat(ChatSender& s, const char* from, const char* text, std::int32_t status, std::int64_t bound_ns) {
    // Held from the look to the last copy; the caller's mask is in force
    // only while the sender sleeps between looks.
    sigset_t caller;
    sigprocmask(SIG_BLOCK, &s.held, &caller);
    const ChatMsg& msg = s.record;
    Refill(s, from, text, status);
    std::int64_t started = 0;  // read only once a look has failed
    const std::int64_t bound = s.missed ? MISSED_BOUND_NS : bound_ns;
    for (;;) {
        ChatView view{};
        int copies = 0;
        const Look look = LookAtChat(s, view, copies);
        if (look == LOOK_NO_CHAT) break;
        if (look == LOOK_READY) {
            SendCopies(msg, view.msq_id, copies);
            s.missed = 0;
            break;
        }
        const std::int64_t now = NowNs();
        if (look == LOOK_BLIND) {
            // The fixed gap after the previous record that went so.
            const std::int64_t due = s.last_sent_ns + SEND_GAP_NS;
            if (now >= due) {
                s.last_sent_ns = now;
                SendCopies(msg, view.msq_id, copies);
                break;
            }
            SleepWithMask(due - now, caller);
            continue;
        }
        if (started == 0) started = now;
        if (now - started >= bound) {
            SendCopies(msg, view.msq_id, copies);
            s.missed = 1;
            break;
        }
        SleepWithMask(RetryNs(view, s.own_pid), caller);
    }
    sigprocmask(SIG_SETMASK, &caller, nullptr);
}
