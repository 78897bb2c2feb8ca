// The chat client: one user's side of the chat, as two processes. The sender
// process (the parent) registers the user in the process directory, announces
// them, and sends every word typed as a chat line; the receiver process (its
// child) shows what the other user sends, arrivals and departures.
//
// Both processes write with write(2) only: the sender in its main flow as in
// its signal handler, so its lines never sit in a buffer that a handler could
// interleave with; the receiver all it shows of one record in one write, at
// once, so a prompt of the sender never lands inside it.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Sleeps one whole second. A signal whose handler nests here interrupts the
// sleep; it is resumed towards the same deadline, so the pause is never cut
// short. Async-signal-safe: clock_gettime and clock_nanosleep only.
void PauseOneSecond() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    // clock_nanosleep returns its error number instead of setting errno.
    RetryOnEintr([&] {
        errno = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        return errno == 0 ? 0 : -1;
    });
}

// Ends the receiver process that this sender created, and reaps it. SIGCONT
// lets a receiver that was stopped act on the SIGINT instead of leaving the
// sender waiting for it.
void EndReceiver(pid_t receiver) {
    kill(receiver, SIGINT);
    kill(receiver, SIGCONT);
    RetryOnEintr([&] { return waitpid(receiver, nullptr, 0); });
}

// The receiver process: takes records off the chat queue until a receive
// fails, and shows those of the other client.
[[noreturn]] void RunReceiver(const char* user_id) {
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
        // A disconnect notice names nobody: the departing user is the one in
        // the other slot, while they are still registered.
        const UserName departed = buffer.status == CHAT_DISCONNECT ? SelectOtherSender(user_id) : UserName{};
        PutText(ReceiverText(buffer, FieldView(departed.name), line));
    }
}

}  // namespace

// The shutdown sequence: the disconnect notice, a pause of one second while
// the other receiver can still find this user's name in the directory, then
// the slot freed. Also the SIGINT and SIGTERM handler: it uses only system
// calls (through SendMsg and the directory module) and write(2).
void ShutdownClient(int = 0) {
    const int saved_errno = errno;
    SendMsg(1, "STRANGER", "exit", CHAT_DISCONNECT);
    PauseOneSecond();
    if (RemoveProcessStatus(getpid()) == -1) PutLine("remove process info from shared memory failed");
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
    SendMsg(1, user_id, "startup", CHAT_ENTERED);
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

// Forks the receiver process, which never returns here; the sender gets its
// process id. A failed fork ends the client with status 1, nothing made.
pid_t StartReceiver(const char* user_id) {
    const pid_t receiver = fork();
    if (receiver == 0) RunReceiver(user_id);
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
        SendMsg(1, user_id, word, CHAT_LINE);
    }
}

// Leaving after "exit": the receiver goes first, so that it takes no copy of
// this client's own disconnect notice: all three go to the others. Then the
// shutdown sequence.
void Leave(pid_t receiver) {
    EndReceiver(receiver);
    ShutdownClient();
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
