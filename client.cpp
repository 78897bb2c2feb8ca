// The chat client: the sender registers the user and sends every word typed;
// its child, the receiver, shows each of the other user's records in one
// write(2), so no prompt lands inside it (docs/design.md, The client).

#include <sys/prctl.h>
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
#include <string_view>

#include "chatlines.h"
#include "chatsend.h"
#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"
#include "putline.h"
#include "retry.h"
#include "usage.h"
#include "words.h"

#include "client.h"
#include "goodbye.h"
#include "startup.h"

namespace {


// The sender's handlers record here; the main flow acts between records.
volatile std::sig_atomic_t leave_signal = 0;    // the first leaving signal
volatile std::sig_atomic_t child_changed = 0;   // SIGCHLD: the receiver may have ended

void NoteLeaving(int sig) {
    if (leave_signal == 0) leave_signal = sig;
}

void NoteChild(int) {
    child_changed = 1;
}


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
        if (!prompted) {
            PutText("CHAT> ");
            // The receiver holds what it takes until the first prompt is
            // out: a screen starts with the start line and its prompt.
            client.shared->started.store(1, std::memory_order_release);
        }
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
