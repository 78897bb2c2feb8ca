// The chat server: makes the process directory and the chat queue (or takes
// over a dead server's), prints arrivals and departures, and removes both on
// SIGINT. Output goes through write(2) only: lines keep their order in a pipe.

#include <unistd.h>

#include <csignal>
#include <string_view>

#include "chatlines.h"
#include "chatrecv.h"
#include "chatsend.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "serverstart.h"
#include "usage.h"

namespace {

constexpr const char* USAGE =
    "usage: %s\n"
    "Starts the chat: creates the process directory (shared memory, key 555556)\n"
    "and the chat queue (key 555567), prints every arrival and departure, and\n"
    "removes both on Ctrl-C. Where the directory exists already, it serves the\n"
    "chat that the directory names, unless the server it names still runs.\n"
    "Other arguments are ignored.\n";

}  // namespace

// Removes the queue and the directory, and says so; in the main flow, after
// a SIGINT, or when the chat's objects went away under the server.
void ShutdownServer() {
    if (MsqDrop() == -1) PutLine("Error: failed drop message queue");
    if (ShmDrop() == 0) PutLine("Error: failed drop shared memory");
    PutLine("! Chatting server shutdown !");
}

namespace {

// The SIGINT handler records the request and ends the wait it interrupts
// (WakeReceive); main shuts down.
Wakeup shutdown_request{};

void RequestShutdown(int) {
    WakeReceive(shutdown_request);
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        PutText(UsageText(USAGE, CalledName(argc, argv, "server")));
        return 0;
    }
    // SIGINT, SIGTERM and SIGHUP are held until the chat is served: one in the
    // start finds a whole chat, or none (docs/design.md, The server's start).
    const sigset_t held = LeavingSignals();
    sigset_t running;
    sigprocmask(SIG_BLOCK, &held, &running);

    // SA_RESTART: a write that the handler interrupts goes on; the wait in
    // msgrcv does not, the handler ends it. sa_mask is empty: SIGINT itself
    // stays blocked while the handler runs.
    struct sigaction action {};
    action.sa_handler = RequestShutdown;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    // A failed start ends with the signals still held: one that came is
    // dropped with the process, after the clean-up.
    ClientSlots slots;
    if (!StartupServer(slots)) return 1;
    sigprocmask(SIG_SETMASK, &running, nullptr);

    // The clients in the slots before the server named itself are present
    // already: it prints nothing for them. Those that register from now on
    // are arrivals (docs/design.md, The table of entered names).
    PausePoint("server-named");
    EnteredNames entered{};
    FollowSlots(entered, slots);
    ChatMsg msg;
    ServerText lines;  // filled by ServerLines for every record
    for (;;) {
        // Zero-filled by the receive.
        if (ReceiveChat(SelectMsqId(), msg, &shutdown_request) == -1) break;
        // The table follows the slots at every notice; a chat line costs no
        // directory read.
        const bool notice = msg.status == CHAT_ENTERED || msg.status == CHAT_DISCONNECT;
        const bool known = notice && SelectSlots(slots) == 1;
        const std::string_view text = ServerLines(entered, msg, known ? &slots : nullptr, lines);
        if (!text.empty()) PutText(text);
    }
    // After Ctrl-C this is the shutdown. Otherwise the queue or the directory
    // went away under the server: it says so and removes what is left, as
    // its shutdown does.
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (shutdown_request.woken) {
        ShutdownServer();
        return 0;
    }
    PutLine("Error: failed to receive message");
    ShutdownServer();
    return 1;
}
