// The chat client: the sender registers the user and sends every word typed;
// its child, the receiver, shows each of the other user's records in one
// write(2), so no prompt lands inside it (docs/design.md, The client).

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
#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "retry.h"
#include "usage.h"
#include "words.h"

namespace {

// What the two processes of one client share: a page mapped shared and
// anonymous before the fork, theirs alone.
struct ClientShared {
    // Raised by the sender when its goodbye begins: from then on the
    // receiver hides every disconnect notice, which is its own client's.
    std::atomic<std::int32_t> leaving;
    // 1 once the sender is registered; until then the receiver takes
    // nothing, since no sender counts it yet. A futex word.
    std::atomic<std::int32_t> registered;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared between processes");
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "a futex word");
static_assert(sizeof(ClientShared) == 8);
static_assert(offsetof(ClientShared, leaving) == 0);
static_assert(offsetof(ClientShared, registered) == 4);

// The sender process: its page shared with the receiver, its receiver, and
// what it keeps from one record to the next.
struct Client {
    const char* user_id;
    ClientShared* shared;
    pid_t receiver;  // -1 none
    ChatSender sender;
};

// The sender's handlers record here; the main flow acts between records.
volatile std::sig_atomic_t leave_signal = 0;    // the first leaving signal
volatile std::sig_atomic_t child_changed = 0;   // SIGCHLD: the receiver may have ended

void NoteLeaving(int sig) {
    if (leave_signal == 0) leave_signal = sig;
}

void NoteChild(int) {
    child_changed = 1;
}

// SIGINT, SIGTERM, SIGHUP and SIGCHLD: held in the sender's main flow, let
// in while it waits for input and between records.
sigset_t WatchedSignals() {
    sigset_t set = LeavingSignals();
    sigaddset(&set, SIGCHLD);
    return set;
}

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
bool Ignored(int sig) {
    struct sigaction disposition {};
    sigaction(sig, nullptr, &disposition);
    return disposition.sa_handler == SIG_IGN;
}

// Takes the held leaving signals until deadline (CLOCK_MONOTONIC; a past one
// takes what is pending) and returns the first not ignored, or 0. in_pause:
// the goodbye's pause point before each wait (docs/design.md, The client).
int FirstLeavingSignal(const timespec& deadline, bool in_pause) {
    const sigset_t leaving = LeavingSignals();
    int first = 0;
    for (;;) {
        if (in_pause) PausePoint("goodbye-pause");
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) left = timespec{0, 0};
        const int sig = sigtimedwait(&leaving, nullptr, &left);
        // EINTR: woken by a stop and a SIGCONT; the deadline stands.
        if (sig == -1 && errno == EINTR) continue;
        if (sig == -1) return first;  // EAGAIN: the deadline has passed
        if (first == 0 && !Ignored(sig)) first = sig;
    }
}

// Ends the receiver process and reaps it. SIGCONT lets a stopped receiver
// act on the SIGTERM.
void EndReceiver(Client& client) {
    if (client.receiver <= 0) return;
    kill(client.receiver, SIGTERM);
    kill(client.receiver, SIGCONT);
    RetryOnEintr([&] { return waitpid(client.receiver, nullptr, 0); });
    client.receiver = -1;
    client.sender.receiver_pid = -1;
}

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

// The goodbye: the shared flag up (the own receiver hides the notice), the
// disconnect notice, a second's pause while the other side can still find this
// user's name, the slot freed. Returns the pause's first leaving signal, or 0.
int Goodbye(Client& client) {
    client.shared->leaving.store(1);
    SendChat(client.sender, "STRANGER", "exit", CHAT_DISCONNECT);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    const int first = FirstLeavingSignal(deadline, true);
    if (RemoveProcessStatus(getpid()) == -1) PutLine("remove process info from shared memory failed");
    return first;
}

// Ends the client by sig with its default action, so that a shell sees
// status 128 + sig.
[[noreturn]] void EndBy(int sig) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);  // not reached: sig ends the process first
}

// Leaving: the goodbye while the receiver still shows the other user's lines,
// the receiver ended, then the end: by sig, else by the first leaving signal
// since the goodbye began (or while the receiver ended), else with status 0.
[[noreturn]] void Leave(Client& client, int sig) {
    const int during = Goodbye(client);
    EndReceiver(client);
    if (sig == 0) sig = during;
    if (sig == 0) sig = FirstLeavingSignal(timespec{0, 0}, false);
    if (sig != 0) EndBy(sig);
    std::exit(0);
}

// Why the chat cannot be used: the line printed after "The process can not be
// executed.", and the one that says why (null when the first says it all).
struct Fault {
    const char* line;
    const char* why;
};

// Why a registration that gave -1 failed (-2: no server that runs).
Fault RegisterFault() {
    ChatView view{};
    if (!ShmIsExist()) return {"Error", "No server is running."};
    if (SelectChat(view) != 1) return {"Error", "The process directory cannot be read."};
    return {"Error", "The chat already has two users."};
}

// Why the chat as the directory names it now cannot be used, or a null line
// when it can: the directory and its queue must exist and be this user's.
Fault ChatFault() {
    const int directory = ShmIsOwn();
    if (directory == -1) return {"Error", "No server is running."};
    if (directory == 0) return {"The process directory belongs to another user.", nullptr};
    const int queue = MsqIsOwn(SelectMsqId());
    if (queue == -1) return {"The chat queue is missing.", nullptr};
    if (queue == 0) return {"The chat queue belongs to another user.", nullptr};
    return {nullptr, nullptr};
}

[[noreturn]] void Refuse(Fault fault) {
    PutText("The process can not be executed.\n");
    PutLine(fault.line);
    if (fault.why != nullptr) PutLine(fault.why);
    std::exit(1);
}

}  // namespace

// Registers the user and announces them. Returns only when both succeeded;
// otherwise the slot, if one was taken, is freed, the receiver is ended, and
// the client ends with status 1 after the lines that say why.
void StartupClient(Client& client) {
    // A chat still being made (or taken over) is waited for up to a second.
    const int registered = RegisterClient(getpid(), client.user_id, 1000);
    // The objects are checked again: they may have gone since the start.
    const Fault fault = registered == 0    ? Fault{"USER ID already in use.", nullptr}
                        : registered == -2 ? Fault{"Error", "No server is running."}
                        : registered == -1 ? RegisterFault()
                                           : ChatFault();
    if (fault.line != nullptr) {
        if (registered == 1) RemoveProcessStatus(getpid());
        EndReceiver(client);
        Refuse(fault);
    }
    // The receiver may take records from now on: the client is counted.
    client.shared->registered.store(1);
    syscall(SYS_futex, &client.shared->registered, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    SendChat(client.sender, client.user_id, "startup", CHAT_ENTERED, ENTERED_BOUND_NS);
    PutLine("  ! Chatting client started !");
}

namespace {

constexpr const char* USAGE_LINE = "usage: %s USER_ID\n";
constexpr const char* USAGE =
    "usage: %s USER_ID\n"
    "Joins the chat of a running server as USER_ID (1 to 10 bytes).\n"
    "Every word typed after \"CHAT> \" goes to the other user as a chat line;\n"
    "\"exit\" or Ctrl-D leaves.\n";

// The user id of a well-formed command line. For -h or --help the usage text,
// and the client ends with status 0; otherwise the line that says what is
// wrong, and it ends with status 255.
const char* UserIdArgument(int argc, char** argv) {
    const std::string_view name = CalledName(argc, argv, "client");
    if (AsksForHelp(argc, argv)) {
        PutText(UsageText(USAGE, name));
        std::exit(0);
    }
    if (argc != 2) {
        PutLine("argument mismatch");
        {
            const std::string usage = UsageText(USAGE_LINE, name);
            (void)!write(STDERR_FILENO, usage.data(), usage.size());
        }  // freed before the exit, which ends no scope
        std::exit(-1);
    }
    const char* user_id = argv[1];
    if (user_id[0] == '\0') {
        PutLine("The user id is empty.");
        std::exit(-1);
    }
    // The limit is the slot's field, counted in bytes.
    if (std::strlen(user_id) > USER_ID_MAX) {
        PutLine("The user id is too long: at most 10 bytes.");
        std::exit(-1);
    }
    return user_id;
}

// A chat that the client may not use is refused before the receiver is
// made, so that nothing of it is read, taken or written: status 1.
void CheckChat() {
    const Fault fault = ChatFault();
    if (fault.line != nullptr) Refuse(fault);
}

// Maps the page the two processes share and forks the receiver process, which
// never returns here. A failed map or fork ends the client with status 1,
// nothing made.
void StartReceiver(Client& client) {
    void* page = mmap(nullptr, sizeof(ClientShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) client.shared = new (page) ClientShared{};
    const pid_t parent = getpid();
    const pid_t child = page == MAP_FAILED ? -1 : fork();
    if (child == 0) RunReceiver(client.user_id, *client.shared, parent);
    if (child < 0) {
        PutLine("The receiver process can not be created.");
        std::exit(1);
    }
    client.receiver = child;
}

// Binds SIGINT, SIGTERM and SIGHUP to NoteLeaving, SIGCHLD to NoteChild
// (SA_NOCLDSTOP: a stopped receiver is no news), without SA_RESTART, so that
// the wait for input ends. A SIGHUP ignored at the start (nohup) stays so.
void BindSignals() {
    struct sigaction action {};
    action.sa_handler = NoteLeaving;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    if (hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = NoteChild;
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

// Lets in the signals that came while they were held, so that their
// handlers record them: one system call when none came.
void TakeHeldSignals(const sigset_t& watched, const sigset_t& open) {
    sigset_t pending;
    sigpending(&pending);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        if (sigismember(&watched, sig) == 1 && sigismember(&pending, sig) == 1) {
            sigset_t held;
            sigprocmask(SIG_SETMASK, &open, &held);
            sigprocmask(SIG_SETMASK, &held, nullptr);
            return;
        }
    }
}

// Whether the chat has ended under the client: its directory or its queue
// is gone (the server's Ctrl-C removes both).
bool ChatEnded() {
    return !ShmIsExist() || MsqIsOwn(SelectMsqId()) == -1;
}

// The receiver has ended by itself. When the chat has ended with it, the
// client says so after the receiver's two lines; when not (the receiver was
// killed), it says so, says goodbye and frees its place. Status 1 either way.
[[noreturn]] void ReceiverEnded(Client& client) {
    client.receiver = -1;
    client.sender.receiver_pid = -1;
    if (ChatEnded()) {
        RemoveProcessStatus(getpid());
        PutLine("The chat has ended: the server has stopped.");
        std::exit(1);
    }
    PutLine("The receiver process has ended: leaving the chat.");
    // A leaving signal in its pause changes nothing: the status says why it ended.
    Goodbye(client);
    std::exit(1);
}

// The input loop: each word typed is a chat line, until "exit" or the end of
// input; between records it acts on a leaving signal or the receiver's end.
// The terminal does not echo Ctrl-D, so the last prompt's line is ended here.
[[noreturn]] void Chat(Client& client, const sigset_t& watched, const sigset_t& open) {
    WordReader reader;
    WordReaderInit(reader, STDIN_FILENO, &open);
    char word[WORD_MAX + 1];
    bool prompted = false;
    for (;;) {
        TakeHeldSignals(watched, open);
        if (leave_signal != 0) Leave(client, leave_signal);
        if (child_changed != 0) {
            child_changed = 0;
            if (waitpid(client.receiver, nullptr, WNOHANG) == client.receiver) ReceiverEnded(client);
        }
        if (!prompted) PutText("CHAT> ");
        prompted = true;
        if (ReadWord(reader, word) == 0) {
            if (reader.interrupted) continue;
            PutText("\n");
            Leave(client, 0);
        }
        prompted = false;
        if (std::string_view(word) == "exit") Leave(client, 0);
        SendChat(client.sender, client.user_id, word, CHAT_LINE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Client client{};
    client.user_id = UserIdArgument(argc, argv);
    client.receiver = -1;
    CheckChat();
    // Short looks between sends want short sleeps: no timer slack.
    prctl(PR_SET_TIMERSLACK, 1);
    // The watched signals are held from before the fork (the receiver sets its
    // own) and the sender lets them in only at its wait for input and between
    // records: a signal in the start-up gives one goodbye, after the arrival.
    const sigset_t watched = WatchedSignals();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &watched, &open);
    StartReceiver(client);
    ChatSenderInit(client.sender, getpid(), client.receiver);
    BindSignals();
    StartupClient(client);
    Chat(client, watched, open);
}
