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

}  // namespace

namespace {

// The other client's entries closed: it has gone, and its pid may be handed
// out again.
void ForgetOther(ChatSender& s) {
    ProcClose(s.other_stat);
    ProcClose(s.other_receiver);
    s.other_pid = 0;
}

}  // namespace

Look LookAtChat(ChatSender& s, ChatView& view, int& copies) {
    if (SelectChat(view) != 1) return LOOK_NO_CHAT;
    const std::int32_t other = view.slot_pid[0] == s.own_pid ? view.slot_pid[1] : view.slot_pid[0];
    bool other_in = other > 0 && other != s.own_pid;
    copies = 1 + (s.receiver_pid > 0 ? 1 : 0) + (other_in ? 1 : 0);
    // The other client's sender is read first and last: a sender between
    // its own look and its last copy runs (or waits to run) all along, so
    // that of two looks at the same time the later one sees the other
    // running at its first read or at its last.
    if (other_in) {
        if (s.other_pid != other) {
            // Another client, or the first look at this one.
            ForgetOther(s);
            const pid_t child = ProcFirstChild(other);
            if (child > 0) ProcOpen(s.other_receiver, child, "wchan");
            s.other_pid = other;
        }
        ProcOpen(s.other_stat, other, "stat");
        switch (ProcState(s.other_stat)) {
            case PROC_RUNNING: return LOOK_WAIT;
            case PROC_UNREADABLE: return LOOK_BLIND;
            case PROC_GONE:
                // A slot left by a process that has ended: nobody takes its
                // copy.
                ForgetOther(s);
                other_in = false;
                --copies;
                break;
            default: break;
        }
    }
    if (MsqCount(view.msq_id) > 0) return LOOK_WAIT;
    // The server; one that has gone (killed, and no server has taken the
    // chat over) takes no copy.
    ProcOpen(s.server_wchan, view.server_pid, "wchan");
    if (ProcInMsgrcv(s.server_wchan) != 1) {
        ProcEntry stat = PROC_ENTRY_CLOSED;
        ProcOpen(stat, view.server_pid, "stat");
        const ProcSeen seen = ProcState(stat);  // a zombie, or no such process: gone
        ProcClose(stat);
        if (seen == PROC_UNREADABLE) return LOOK_BLIND;
        if (seen != PROC_GONE) return LOOK_WAIT;
        ProcClose(s.server_wchan);  // its pid may be handed out again
        --copies;
    }
    if (s.receiver_pid > 0) {
        ProcOpen(s.receiver_wchan, s.receiver_pid, "wchan");
        if (ProcInMsgrcv(s.receiver_wchan) != 1) {
            // Not waiting: ended (its receive failed when the server went),
            // or busy showing a record.
            ProcOpen(s.receiver_stat, s.receiver_pid, "stat");
            const ProcSeen seen = ProcState(s.receiver_stat);
            if (seen == PROC_UNREADABLE) return LOOK_BLIND;
            if (seen != PROC_GONE) return LOOK_WAIT;
            --copies;
        }
    }
    if (!other_in) return LOOK_READY;
    switch (ProcInMsgrcv(s.other_receiver)) {
        case 0: return LOOK_WAIT;
        case -1: return LOOK_BLIND;
    }
    // The last read, right before the copies go.
    switch (ProcState(s.other_stat)) {
        case PROC_RUNNING: return LOOK_WAIT;
        case PROC_UNREADABLE: return LOOK_BLIND;
        case PROC_GONE:
            ForgetOther(s);
            --copies;
            return LOOK_READY;
        default: return LOOK_READY;
    }
}

namespace {

// The copies: the first to the queue of the look's directory read, each
// other one after a fresh look-up.
void SendCopies(const ChatMsg& msg, int msq_id, int copies) {
    if (copies <= 0) return;  // nobody receives: a copy would stay for nobody
    msgsnd(msq_id, &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
    for (int copy = 1; copy < copies; ++copy) msgsnd(SelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}

// Sleeps for ns with the signal mask mask in force (the caller's own), so
// that a handler runs here and nowhere else in a send.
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
    sender.own_pid = own_pid;
    sender.receiver_pid = receiver_pid;
    sender.server_wchan = PROC_ENTRY_CLOSED;
    sender.receiver_wchan = PROC_ENTRY_CLOSED;
    sender.receiver_stat = PROC_ENTRY_CLOSED;
    sender.other_stat = PROC_ENTRY_CLOSED;
    sender.other_receiver = PROC_ENTRY_CLOSED;
    sender.other_pid = 0;
    sender.missed = 0;
    sender.last_sent_ns = 0;
}

void SendChat(ChatSender& s, const char* from, const char* text, std::int32_t status, std::int64_t bound_ns) {
    ChatMsg msg;
    FillRecord(msg, 1, from, text, status);
    // Held from the look to the last copy; the caller's mask is in force
    // only while the sender sleeps between looks.
    // Ctrl-Z too: a sender stopped inside its stretch would count as idle to
    // the other sender, and send its rest on a stale look after "fg".
    sigset_t held = LeavingSignals();
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGTTIN);
    sigaddset(&held, SIGTTOU);
    sigset_t caller;
    sigprocmask(SIG_BLOCK, &held, &caller);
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
