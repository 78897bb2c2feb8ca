// The receiver process: its job control, the text it holds while stopped, and
// its receive loop (docs/design.md, The client).

#include "receiver.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "chatlines.h"
#include "chatrecv.h"
#include "chatsend.h"
#include "client.h"
#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "retry.h"

namespace {

// The receiver's job control: the stops (Ctrl-Z), and at each SIGCONT the stops
// it follows. Only the handlers write them, so that no write of the main flow
// wipes a stop that came meanwhile (docs/design.md, The client).
volatile std::sig_atomic_t stops = 0;
volatile std::sig_atomic_t stops_at_continue = 0;
Wakeup continued{};

void NoteSuspended(int) {
    stops = stops + 1;
}

void NoteContinued(int) {
    stops_at_continue = stops;
    WakeReceive(continued);
}

// Whether sig is ignored (SIGHUP under nohup): a hang-up then is no way to end.

// What the receiver would have shown while its job was stopped or in the
// background, shown when the job is in the foreground again. Bounded: a text
// that does not fit is counted, and the count said.
struct HeldText {
    TextBuffer<65536> kept;
    std::size_t dropped;
    std::sig_atomic_t cleared;  // the stops shown past: it holds while stops counts more
};

bool Stopped(const HeldText& held) {
    return stops != held.cleared;
}

void Hold(HeldText& held, std::string_view text) {
    if (text.size() > sizeof held.kept.text - held.kept.size) {
        ++held.dropped;
        return;
    }
    Append(held.kept, text);
}

// Shows text now, or holds it while the job is stopped.
void ShowOrHold(HeldText& held, std::string_view text) {
    if (Stopped(held)) {
        Hold(held, text);
    } else {
        PutText(text);
    }
}

// Whether the job may write to its terminal: it is the terminal's
// foreground, or standard output is no terminal.
bool OwnsTerminal(pid_t own_group) {
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    return foreground == -1 || foreground == own_group;
}

// Shows what was held and empties the store.
void ShowHeld(HeldText& held) {
    PutText(View(held.kept));
    if (held.dropped > 0) {
        char digits[24];
        std::size_t count = sizeof digits;
        for (std::size_t value = held.dropped; count == sizeof digits || value != 0; value /= 10)
            digits[--count] = static_cast<char>('0' + value % 10);
        TextBuffer<64> note{};
        Append(note, "\n[");
        Append(note, std::string_view(digits + count, sizeof digits - count));
        Append(note, " lines were not kept while the chat was stopped]\n");
        PutText(View(note));
    }
    held.kept.size = 0;
    held.dropped = 0;
}

// After a SIGCONT with no Ctrl-Z since, the job in the foreground: clears the
// stops up to it, then shows the held text, so that a Ctrl-Z during the showing
// holds what follows (docs/design.md, The client). False while it holds.
bool ResumeShowing(HeldText& held, pid_t own_group) {
    const std::sig_atomic_t continued_at = stops_at_continue;
    if (continued_at != stops || !OwnsTerminal(own_group)) return false;
    held.cleared = continued_at;
    ShowHeld(held);
    return true;
}

}  // namespace

// The receiver process: takes records off the chat queue until a receive
// fails and shows the other client's; it ends by its sender's SIGTERM or with
// its sender, and ignores SIGINT and SIGHUP, which are the sender's to act on.
[[noreturn]] void RunReceiver(const char* user_id, ClientShared& own_client, pid_t parent) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // SIGTERM by its default action, also when the client was started with
    // it ignored: the sender ends its receiver so.
    action.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGCHLD, &action, nullptr);
    // A sender that dies without its goodbye (SIGKILL) takes its receiver
    // with it; one that died before this line is seen by its pid.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) std::_Exit(0);
    // Ctrl-Z stops the sender, not the receiver, which holds what it would
    // show until "fg"; while it holds, its wait is armed, so that no SIGCONT
    // is lost (docs/design.md, The client).
    action.sa_handler = NoteSuspended;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = NoteContinued;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &action, nullptr);
    const pid_t own_group = getpgrp();
    HeldText held{};
    // Started in the background (client alice &): held until "fg".
    if (!OwnsTerminal(own_group)) held.cleared = -1;
    const sigset_t watched = WatchedSignals();
    sigprocmask(SIG_UNBLOCK, &watched, nullptr);
    // Looked up once: a queue that a later server creates is not followed.
    int msq_id = SelectMsqId();
    while (own_client.registered.load() == 0)
        syscall(SYS_futex, &own_client.registered, FUTEX_WAIT, 0, nullptr, nullptr, 0);
    ChatMsg buffer;  // the last record received, for the error lines
    std::memset(&buffer, 0, sizeof buffer);
    ChatMsg armed;   // what an armed wait receives into
    ReceiverLine line;  // filled by ReceiverText for every record shown
    const std::string_view own_id(user_id);
    for (;;) {
        if (continued.woken) {
            continued.woken = 0;
            ResumeShowing(held, own_group);
        }
        ssize_t got;
        if (Stopped(held)) {
            got = ReceiveChat(msq_id, armed, &continued);
            if (got >= 0) std::memcpy(&buffer, &armed, sizeof buffer);
        } else {
            got = ReceiveChat(msq_id, buffer);
        }
        const int receive_errno = errno;
        if (got == -1 && receive_errno == EINTR) continue;  // a handler ran
        if (got == -1) {
            ReceiveErrorLines lines;
            ShowOrHold(held, ReceiveErrorText(msq_id, &msq_id, buffer, lines));
            if (Stopped(held)) {
                // Shown when the job is in the foreground again, not onto the
                // shell: the receiver waits for the SIGCONT of "fg".
                sigset_t cont;
                sigemptyset(&cont);
                sigaddset(&cont, SIGCONT);
                sigset_t waiting;
                sigprocmask(SIG_BLOCK, &cont, &waiting);
                while (!ResumeShowing(held, own_group)) sigsuspend(&waiting);
            }
            std::exit(0);
        }
        if (IsOwnRecord(buffer, own_id)) continue;
        // A disconnect notice that comes while the sender says goodbye is
        // its own: the leaving terminal never shows the other user as gone.
        if (buffer.status == CHAT_DISCONNECT && own_client.leaving.load() > 0) continue;
        // A disconnect notice names nobody: the departing user is the one in
        // the other slot, while they are still registered.
        const UserName departed = buffer.status == CHAT_DISCONNECT ? SelectOtherSender(user_id) : UserName{};
        ShowOrHold(held, ReceiverText(buffer, FieldView(departed.name), line));
    }
}

