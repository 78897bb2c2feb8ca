// The chat client: one user's side of the chat, as two processes. The sender
// process (the parent) registers the user in the process directory, announces
// them, and sends every word typed as a chat line; the receiver process (its
// child) shows what the other user sends, arrivals and departures.
//
// Both processes write with write(2) only: the sender in its main flow as in
// its signal handler, so its lines never sit in a buffer that a handler could
// interleave with; the receiver all it shows of one record in one write, at
// once, so a prompt of the sender never lands inside it.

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
#include "procdir.h"
#include "putline.h"
#include "retry.h"
#include "usage.h"
#include "words.h"

namespace {

// What the two processes of one client share: a page mapped shared and
// anonymous before the fork, so that it is theirs alone and nothing passes
// between programs.
struct ClientShared {
    // Raised by the sender when its goodbye begins. From then on the receiver
    // hides every disconnect notice: it is its own client's.
    std::atomic<std::int32_t> leaving;
    // Set to 1 by the sender once it is registered. Until then the receiver
    // takes nothing off the queue, since no sender counts it yet. A futex
    // word: the receiver sleeps on it.
    std::atomic<std::int32_t> registered;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared between processes, set in a handler");
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "a futex word");
static_assert(sizeof(ClientShared) == 8);
static_assert(offsetof(ClientShared, leaving) == 0);
static_assert(offsetof(ClientShared, registered) == 4);

// The sender's state that its signal handler uses, all set before the
// handler can run: the page shared with the receiver, the receiver, and what
// the sender keeps from one record to the next.
ClientShared* shared = nullptr;
pid_t receiver = -1;
ChatSender sender{};

void HoldLeavingSignals() {
    const sigset_t set = LeavingSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseLeavingSignals() {
    const sigset_t set = LeavingSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Sleeps one whole second. A signal that interrupts the sleep resumes it
// towards the same deadline, so the pause is never cut short.
// Async-signal-safe: clock_gettime and clock_nanosleep only.
void PauseOneSecond() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    // clock_nanosleep returns its error number and leaves errno alone.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Ends the receiver process that this sender created, and reaps it. SIGCONT
// lets a receiver that was stopped act on the SIGTERM instead of leaving the
// sender waiting for it. Async-signal-safe.
void EndReceiver() {
    if (receiver <= 0) return;
    kill(receiver, SIGTERM);
    kill(receiver, SIGCONT);
    RetryOnEintr([] { return waitpid(receiver, nullptr, 0); });
    receiver = -1;
}

// The receiver's view of job control, set by its handlers: stopped by the
// terminal's Ctrl-Z (the sender stops, the receiver goes on receiving), and
// continued since ("fg" or "bg").
volatile std::sig_atomic_t suspended = 0;
volatile std::sig_atomic_t continued = 0;

void NoteSuspended(int) {
    suspended = 1;
}

void NoteContinued(int) {
    continued = 1;
}

// What the receiver would have shown while its job was stopped or in the
// background, shown when the job is in the foreground again. Bounded: a text
// that does not fit is counted, and the count said, not the text.
struct HeldText {
    TextBuffer<65536> kept;
    std::size_t dropped;
};

void Hold(HeldText& held, std::string_view text) {
    if (text.size() > sizeof held.kept.text - held.kept.size) {
        ++held.dropped;
        return;
    }
    Append(held.kept, text);
}

// Shows text now, or holds it while the job is stopped.
void ShowOrHold(HeldText& held, std::string_view text) {
    if (suspended) {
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

// Shows what was held once the job owns the terminal again; false while it
// does not.
bool ShowHeld(HeldText& held, pid_t own_group) {
    if (!OwnsTerminal(own_group)) return false;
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
    return true;
}

// The receiver process: takes records off the chat queue until a receive
// fails, and shows those of the other client. It ends by SIGTERM from its
// sender after the goodbye, or when its sender has gone. The terminal's
// SIGINT and SIGHUP reach the whole process group: they are the sender's to
// act on, and the receiver ignores them.
[[noreturn]] void RunReceiver(const char* user_id, ClientShared& own_client, pid_t parent) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // SIGTERM by its default action, also when the client was started with
    // it ignored: the sender ends its receiver so, and waits for it.
    action.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &action, nullptr);
    // A sender that dies without its goodbye (SIGKILL) takes its receiver
    // with it; one that died before this line is seen by its pid.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) std::_Exit(0);
    // Ctrl-Z stops the sender, not the receiver: it goes on taking its copies
    // and holds what it would show until the job is in the foreground again.
    // No SA_RESTART: a SIGCONT ends the wait in msgrcv, so that what was held
    // shows at once after "fg". Writes to a terminal that the job does not own
    // are never made on purpose; one in the instant of a stop goes through.
    action.sa_handler = NoteSuspended;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = NoteContinued;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &action, nullptr);
    const pid_t own_group = getpgrp();
    HeldText held{};
    // Started in the background (client alice &): held until "fg".
    if (!OwnsTerminal(own_group)) suspended = 1;
    ReleaseLeavingSignals();
    // Looked up once: a queue that a later server creates is not followed.
    int msq_id = SelectMsqId();
    while (own_client.registered.load() == 0)
        syscall(SYS_futex, &own_client.registered, FUTEX_WAIT, 0, nullptr, nullptr, 0);
    ChatMsg buffer;
    std::memset(&buffer, 0, sizeof buffer);
    ReceiverLine line;  // filled by ReceiverText for every record shown
    const std::string_view own_id(user_id);
    for (;;) {
        // After "fg" (SIGCONT, which also ends a wait in msgrcv), what was
        // held shows once the job has the terminal.
        if (continued) {
            continued = 0;
            if (ShowHeld(held, own_group)) suspended = 0;
        }
        const ssize_t got = ReceiveChat(msq_id, buffer);
        const int receive_errno = errno;
        if (got == -1 && receive_errno == EINTR) continue;  // a handler ran
        if (got == -1) {
            ReceiveErrorLines lines;
            ShowOrHold(held, ReceiveErrorText(msq_id, &msq_id, buffer, lines));
            if (suspended) {
                // Shown when the job is in the foreground again, not onto the
                // shell: the receiver waits for the SIGCONT of "fg".
                sigset_t cont;
                sigemptyset(&cont);
                sigaddset(&cont, SIGCONT);
                sigset_t waiting;
                sigprocmask(SIG_BLOCK, &cont, &waiting);
                while (!ShowHeld(held, own_group)) sigsuspend(&waiting);
            }
            std::exit(0);
        }
        if (IsOwnRecord(buffer, own_id)) continue;
        // A disconnect notice that comes while the sender says goodbye is
        // taken as its own: the leaving terminal never shows the other user
        // as gone.
        if (buffer.status == CHAT_DISCONNECT && own_client.leaving.load() > 0) continue;
        // A disconnect notice names nobody: the departing user is the one in
        // the other slot, while they are still registered.
        const UserName departed = buffer.status == CHAT_DISCONNECT ? SelectOtherSender(user_id) : UserName{};
        ShowOrHold(held, ReceiverText(buffer, FieldView(departed.name), line));
    }
}

// The goodbye: the disconnect notice, a pause of one second while the other
// receiver can still find this user's name in the directory, then the slot
// freed. The own receiver goes on receiving throughout: it takes its copy of
// the notice and hides it, told by the shared flag, which is raised before
// the notice goes out. The caller holds SIGINT, SIGTERM and SIGHUP, so that
// a goodbye runs once. Async-signal-safe: system calls (through SendChat and
// the directory module), write(2) and lock-free atomics.
void Goodbye() {
    shared->leaving.store(1);
    SendChat(sender, "STRANGER", "exit", CHAT_DISCONNECT);
    PauseOneSecond();
    if (RemoveProcessStatus(getpid()) == -1) PutLine("remove process info from shared memory failed");
}

// Ends the client by sig with its default action, so that a shell sees
// status 128 + sig. Async-signal-safe.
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

}  // namespace

// The handler of SIGINT, SIGTERM and SIGHUP: one goodbye, the receiver ended
// and reaped, and the client ends by the same signal. It never returns, so
// the prompt never goes on under a user who has left.
void ShutdownClient(int sig) {
    Goodbye();
    EndReceiver();
    EndBy(sig);
}

namespace {

// Why the chat cannot be used: the line the chat has always printed after
// "The process can not be executed.", and the one that says why (null when
// the first says it all).
struct Fault {
    const char* line;
    const char* why;
};

// Why a registration that gave -1 failed.
Fault RegisterFault() {
    if (!ShmIsExist()) return {"Error", "No server is running."};
    ChatView view{};
    if (SelectChat(view) != 1) return {"Error", "The process directory cannot be read."};
    return {"Error", "The chat already has two users."};
}

// Why the chat as the directory names it now cannot be used, or a null line
// when it can: the directory and the queue it names must exist and belong to
// this user. Nothing is written to either before they have passed.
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

// Registers user_id and announces it. Returns only when both succeeded;
// otherwise the slot, if one was taken, is freed, the receiver is ended, and
// the client ends with status 1 after the lines that say why.
void StartupClient(const char* user_id) {
    // A slot whose process has gone (killed without its goodbye) is free: its
    // name and its place are not kept from anyone.
    FreeDeadSlots();
    const int registered = InsertProcessStatus(getpid(), user_id);
    // The objects are checked again: they may have gone since the client
    // started.
    const Fault fault = registered == 0    ? Fault{"USER ID already in use.", nullptr}
                        : registered == -1 ? RegisterFault()
                                           : ChatFault();
    if (fault.line != nullptr) {
        // A slot taken without a usable chat queue would stay taken until the
        // directory is made anew.
        if (registered == 1) RemoveProcessStatus(getpid());
        EndReceiver();
        Refuse(fault);
    }
    // The receiver may take records from now on: the client is counted.
    shared->registered.store(1);
    syscall(SYS_futex, &shared->registered, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    SendChat(sender, user_id, "startup", CHAT_ENTERED, ENTERED_BOUND_NS);
    PutLine("  ! Chatting client started !");
}

namespace {

constexpr const char* USAGE =
    "usage: client USER_ID\n"
    "Joins the chat of a running server as USER_ID (1 to 10 bytes).\n"
    "Every word typed after \"CHAT> \" goes to the other user as a chat line;\n"
    "\"exit\" or Ctrl-D leaves.\n";

// The user id of a well-formed command line. For -h or --help the usage text,
// and the client ends with status 0; otherwise the line that says what is
// wrong, and it ends with status 255.
const char* UserIdArgument(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        PutText(USAGE);
        std::exit(0);
    }
    if (argc != 2) {
        PutLine("argument mismatch");
        std::exit(-1);
    }
    const char* user_id = argv[1];
    if (user_id[0] == '\0') {
        PutLine("The user id is empty.");
        std::exit(-1);
    }
    // The limit is the slot's field, counted in bytes: an accented letter
    // takes two.
    if (std::strlen(user_id) > USER_ID_MAX) {
        PutLine("The user id is too long: at most 10 bytes.");
        std::exit(-1);
    }
    return user_id;
}

// A chat that the client may not use (no server, another account's objects,
// no queue) is refused before the receiver is made, so that nothing of it is
// read, taken or written: status 1.
void CheckChat() {
    const Fault fault = ChatFault();
    if (fault.line != nullptr) Refuse(fault);
}

// Maps the page the two processes share and forks the receiver process, which
// never returns here. A failed map or fork ends the client with status 1,
// nothing made.
void StartReceiver(const char* user_id) {
    void* page = mmap(nullptr, sizeof(ClientShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) shared = new (page) ClientShared{};
    const pid_t parent = getpid();
    const pid_t child = page == MAP_FAILED ? -1 : fork();
    if (child == 0) RunReceiver(user_id, *shared, parent);
    if (child < 0) {
        PutLine("The receiver process can not be created.");
        std::exit(1);
    }
    receiver = child;
}

// Binds SIGINT, SIGTERM and SIGHUP to the goodbye and the end
// (ShutdownClient). sa_mask holds all three while the handler runs, so that a
// burst of them gives one goodbye: the rest wait, and the handler never
// returns. No SA_RESTART: nothing is resumed after the handler. A SIGHUP
// ignored when the client started (nohup) stays ignored.
void BindShutdown() {
    struct sigaction action {};
    action.sa_handler = ShutdownClient;
    action.sa_mask = LeavingSignals();
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    if (hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// The input loop: every word typed after the prompt is a chat line, until
// "exit" or the end of input, which counts as "exit": nothing more can be
// typed. The terminal does not echo Ctrl-D, so the line of the last prompt is
// ended here: the shell's prompt then starts on a line of its own.
void Chat(const char* user_id) {
    WordReader reader;
    WordReaderInit(reader, STDIN_FILENO);
    char word[WORD_MAX + 1];
    for (;;) {
        PutText("CHAT> ");
        if (ReadWord(reader, word) == 0) {
            PutText("\n");
            return;
        }
        if (std::string_view(word) == "exit") return;
        SendChat(sender, user_id, word, CHAT_LINE);
    }
}

// Leaving after "exit" or the end of input: the goodbye while the receiver
// still receives (the other user's lines show during the pause), then the
// receiver ended and reaped. The signals are held meanwhile: one that comes
// during the goodbye (the hang-up of a closed terminal, whose end of input
// came first) ends the client after it, and no second goodbye runs.
void Leave() {
    HoldLeavingSignals();
    Goodbye();
    EndReceiver();
    // A signal held while ignored (SIGHUP under nohup) stays pending too: it
    // is not one to end by.
    sigset_t pending;
    sigpending(&pending);
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        struct sigaction disposition {};
        sigaction(sig, nullptr, &disposition);
        if (sigismember(&pending, sig) == 1 && disposition.sa_handler != SIG_IGN) EndBy(sig);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* user_id = UserIdArgument(argc, argv);
    CheckChat();
    // Short looks between sends want short sleeps: no timer slack.
    prctl(PR_SET_TIMERSLACK, 1);
    // Held from before the fork (the receiver starts with them held, and sets
    // its own dispositions first) until the client has announced itself: one
    // that comes meanwhile is then handled as a goodbye, exactly once.
    HoldLeavingSignals();
    StartReceiver(user_id);
    ChatSenderInit(sender, getpid(), receiver);
    BindShutdown();
    StartupClient(user_id);
    ReleaseLeavingSignals();
    Chat(user_id);
    Leave();
    return 0;
}
