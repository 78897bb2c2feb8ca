// The chat client: one user's side of the chat, as two processes. The sender
// process (the parent) registers the user in the process directory, announces
// them, and sends every word typed as a chat line; the receiver process (its
// child) shows what the other user sends, arrivals and departures.
//
// Both processes write with write(2) only: the sender in its main flow as in
// its signal handler, so its lines never sit in a buffer that a handler could
// interleave with; the receiver all it shows of one record in one write, at
// once, so a prompt of the sender never lands inside it.

#include <fcntl.h>
#include <sys/mman.h>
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
    // Runs of the shutdown sequence under way in the sender. While it is above
    // zero the receiver hides every disconnect notice: it is its own client's.
    std::atomic<std::int32_t> leaving;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared between processes, set in a handler");
static_assert(sizeof(ClientShared) == 4);
static_assert(offsetof(ClientShared, leaving) == 0);

// The sender's state that its shutdown handler uses: the page shared with the
// receiver, mapped before the handler is bound (a client whose map fails ends
// first), and when the last record went out (one lock-free word, safe to read
// wherever the handler interrupts).
ClientShared* shared = nullptr;
SendPace pace{};

// Sleeps one whole second. A signal whose handler nests here interrupts the
// sleep; it is resumed towards the same deadline, so the pause is never cut
// short. Async-signal-safe: clock_gettime and clock_nanosleep only.
void PauseOneSecond() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    // clock_nanosleep returns its error number and leaves errno alone.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Ends the receiver process that this sender created, and reaps it. SIGCONT
// lets a receiver that was stopped act on the SIGINT instead of leaving the
// sender waiting for it.
void EndReceiver(pid_t receiver) {
    kill(receiver, SIGINT);
    kill(receiver, SIGCONT);
    RetryOnEintr([&] { return waitpid(receiver, nullptr, 0); });
}

// True when the process pid sleeps in msgrcv, from /proc/PID/stat (state 'S')
// and /proc/PID/syscall (the number of the call it sleeps in). A process asleep
// in msgrcv is on the queue's list of waiting receivers, so a record sent now
// can be handed to it. False when either cannot be read.
bool WaitsInMsgrcv(pid_t pid) {
    // "/proc/PID/", built by hand: the sender carries no formatted output.
    char path[32] = "/proc/";
    std::size_t at = std::strlen(path);
    char digits[16];
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(pid); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) path[at++] = digits[--count];
    path[at++] = '/';
    const auto read_entry = [&](std::string_view entry, char* text, std::size_t size) {
        if (at + entry.size() >= sizeof path) return false;
        std::memcpy(path + at, entry.data(), entry.size());
        path[at + entry.size()] = '\0';
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // pread, not read: the first read of the process stays the one of
        // the terminal at the first prompt.
        const ssize_t got = pread(fd, text, size - 1, 0);
        close(fd);
        if (got <= 0) return false;
        text[got] = '\0';
        return true;
    };
    const auto sleeping = [&] {
        char stat[512];
        if (!read_entry("stat", stat, sizeof stat)) return false;
        const char* close = std::strrchr(stat, ')');
        return close != nullptr && close[1] == ' ' && close[2] == 'S';
    };
    // The number of the call first, or "running" when it sleeps in none.
    char call[256];
    if (!sleeping() || !read_entry("syscall", call, sizeof call)) return false;
    long number = 0;
    const char* digit = call;
    for (; *digit >= '0' && *digit <= '9'; ++digit) number = number * 10 + (*digit - '0');
    return digit != call && *digit == ' ' && number == SYS_msgrcv && sleeping();
}

// Waits until the receiver process waits on the queue, for at most 100 ms:
// where it cannot be seen (its /proc entry unreadable) or is slow to start,
// the client goes on after that.
void WaitForReceiver(pid_t receiver) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += 100'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        deadline.tv_sec += 1;
    }
    for (;;) {
        if (WaitsInMsgrcv(receiver)) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        const timespec poll{0, 200'000};
        nanosleep(&poll, nullptr);
    }
}

// The receiver process: takes records off the chat queue until a receive
// fails, and shows those of the other client.
[[noreturn]] void RunReceiver(const char* user_id, const ClientShared& own_client) {
    // SIGINT ends the receiver by its default action, also when the client was
    // started with it ignored (a job that a shell which is not interactive runs
    // in the background): the sender, which binds it either way, ends its
    // receiver with SIGINT after "exit" and waits for it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGINT, &default_action, nullptr);
    // Looked up once: a queue that a later server creates is not followed.
    int msq_id = SelectMsqId();
    ChatMsg buffer;
    std::memset(&buffer, 0, sizeof buffer);
    ReceiverLine line;  // filled by ReceiverText for every record shown
    const std::string_view own_id(user_id);
    for (;;) {
        if (ReceiveChat(msq_id, buffer) == -1) {
            ReceiveErrorLines lines;
            PutText(ReceiveErrorText(msq_id, &msq_id, buffer, lines));
            std::exit(0);
        }
        if (IsOwnRecord(buffer, own_id)) continue;
        // A disconnect notice that comes while the sender runs its shutdown
        // sequence is taken as its own: the leaving terminal never shows the
        // other user as gone.
        if (buffer.status == CHAT_DISCONNECT && own_client.leaving.load() > 0) continue;
        // A disconnect notice names nobody: the departing user is the one in
        // the other slot, while they are still registered.
        const UserName departed = buffer.status == CHAT_DISCONNECT ? SelectOtherSender(user_id) : UserName{};
        PutText(ReceiverText(buffer, FieldView(departed.name), line));
    }
}

}  // namespace

// The shutdown sequence: the disconnect notice, a pause of one second while
// the other receiver can still find this user's name in the directory, then
// the slot freed. The own receiver goes on receiving throughout: it takes its
// share of the notice's copies, and hides them, told by the shared flag,
// which is raised before the notice goes out and lowered at the end, so that
// after a run by a signal the receiver shows later departures again. Also the
// SIGINT and SIGTERM handler: it uses only system calls (through
// PacedSendMsg and the directory module), write(2) and lock-free atomics.
void ShutdownClient(int = 0) {
    const int saved_errno = errno;
    shared->leaving.fetch_add(1);
    PacedSendMsg(pace, 1, "STRANGER", "exit", CHAT_DISCONNECT);
    PauseOneSecond();
    if (RemoveProcessStatus(getpid()) == -1) PutLine("remove process info from shared memory failed");
    shared->leaving.fetch_sub(1);
    errno = saved_errno;
}

namespace {

// Why the chat as the directory names it now cannot be used, as the line that
// follows "The process can not be executed.", or null when it can: the
// directory and the queue it names must exist and belong to this user.
// Nothing is written to either before they have passed.
const char* ChatFault() {
    const int directory = ShmIsOwn();
    if (directory == -1) return "Error";
    if (directory == 0) return "The process directory belongs to another user.";
    const int queue = MsqIsOwn(SelectMsqId());
    if (queue == -1) return "The chat queue is missing.";
    if (queue == 0) return "The chat queue belongs to another user.";
    return nullptr;
}

[[noreturn]] void Refuse(const char* fault) {
    PutText("The process can not be executed.\n");
    PutLine(fault);
    std::exit(1);
}

}  // namespace

// Registers user_id and announces it. Returns only when both succeeded;
// otherwise the slot, if one was taken, is freed, the receiver is ended, and
// the client ends with status 1 after the lines that say why.
void StartupClient(const char* user_id, pid_t receiver) {
    const int registered = InsertProcessStatus(getpid(), user_id);
    // The objects are checked again: they may have gone since the client
    // started.
    const char* fault = registered == 0 ? "USER ID already in use." : registered == -1 ? "Error" : ChatFault();
    if (fault != nullptr) {
        // A slot taken without a usable chat queue would stay taken until the
        // directory is made anew.
        if (registered == 1) RemoveProcessStatus(getpid());
        EndReceiver(receiver);
        Refuse(fault);
    }
    // All three receives must wait for the notice's three copies to go one
    // to each; the other two wait already, this client's own receiver may
    // still be starting.
    WaitForReceiver(receiver);
    PacedSendMsg(pace, 1, user_id, "startup", CHAT_ENTERED);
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
    if (const char* fault = ChatFault()) Refuse(fault);
}

// Maps the page the two processes share and forks the receiver process, which
// never returns here; the sender gets its process id. A failed map or fork
// ends the client with status 1, nothing made.
pid_t StartReceiver(const char* user_id) {
    void* page = mmap(nullptr, sizeof(ClientShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) shared = new (page) ClientShared{};
    const pid_t receiver = page == MAP_FAILED ? -1 : fork();
    if (receiver == 0) RunReceiver(user_id, *static_cast<const ClientShared*>(page));
    if (receiver < 0) {
        PutLine("The receiver process can not be created.");
        std::exit(1);
    }
    return receiver;
}

// Binds SIGINT and SIGTERM to the shutdown sequence.
// SA_RESTART: a read of the terminal that the signal interrupts goes on when
// the handler returns. The signal being handled is held back until the
// handler returns (no SA_NODEFER); the other of the two is not in sa_mask, so
// it nests and runs the sequence again within the first run.
void BindShutdown() {
    struct sigaction action {};
    action.sa_handler = ShutdownClient;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The input loop: every word typed after the prompt is a chat line, until
// "exit" or the end of input, which counts as "exit": nothing more can be
// typed. The terminal does not echo Ctrl-D, so the line of the last prompt is
// ended here: the shell's prompt then starts on a line of its own.
void Chat(const char* user_id) {
    WordReader reader{};
    reader.fd = STDIN_FILENO;
    char word[WORD_MAX + 1];
    for (;;) {
        PutText("CHAT> ");
        if (ReadWord(reader, word) == 0) {
            PutText("\n");
            return;
        }
        if (std::string_view(word) == "exit") return;
        PacedSendMsg(pace, 1, user_id, word, CHAT_LINE);
    }
}

// Leaving after "exit": the shutdown sequence while the receiver still
// receives (the other user's lines show during the pause; of the notice it
// takes its own copy, so that the other two go one each to the server and the
// other receiver), then the receiver ended and reaped. The flag stays raised
// to the end: a copy of the notice taken late is hidden too.
void Leave(pid_t receiver) {
    shared->leaving.fetch_add(1);
    ShutdownClient();
    EndReceiver(receiver);
}

}  // namespace

int main(int argc, char** argv) {
    const char* user_id = UserIdArgument(argc, argv);
    CheckChat();
    const pid_t receiver = StartReceiver(user_id);
    BindShutdown();
    StartupClient(user_id, receiver);
    Chat(user_id);
    Leave(receiver);
    return 0;
}
