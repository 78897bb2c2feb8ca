// The chat server: creates the process directory and the chat queue, prints the
// arrivals and departures it receives, and removes both objects on SIGINT.
//
// All output goes through write(2), in main as in the signal handler, so that
// the lines come in the order they were written whether standard output is a
// terminal, a pipe or a file.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "chatlines.h"
#include "chatrecv.h"
#include "ipc_msq.h"
#include "procdir.h"
#include "putline.h"
#include "usage.h"

namespace {

constexpr const char* USAGE =
    "usage: server\n"
    "Starts the chat: creates the process directory (shared memory, key 555556)\n"
    "and the chat queue (key 555567), prints every arrival and departure, and\n"
    "removes both on Ctrl-C. Where the directory exists already, it serves the\n"
    "chat that the directory names. Other arguments are ignored.\n";

}  // namespace

void StartupServer() {
    if (ShmIsExist()) {
        PutLine("Info: already server or shared memory exist");
    } else if (ShmInit(getpid()) == -1) {
        PutLine("Error: failed to create shared memory");
    } else if (SelectMsqId() == -1) {
        PutLine("Error: failed to create message queue");
    } else {
        PutLine("! Chatting server started !");
    }
}

// The SIGINT handler. Uses only system calls (through the modules) and write(2).
void ShutdownServer(int) {
    const int saved_errno = errno;
    if (MsqDrop() == -1) PutLine("Error: failed drop message queue");
    if (ShmDrop() == 0) PutLine("Error: failed drop shared memory");
    PutLine("! Chatting server shutdown !");
    errno = saved_errno;
}

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        PutText(USAGE);
        return 0;
    }
    // SA_RESTART lets a line that main is writing finish. It does not restart
    // msgrcv, which the kernel never restarts after a handler: a SIGINT during
    // the wait ends the wait with -1, and so the server. SIGINT stays blocked
    // while the handler runs, so a second one waits for the first removal.
    struct sigaction action {};
    action.sa_handler = ShutdownServer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    StartupServer();

    EnteredNames entered{};
    entered.entered_count = 0;
    ChatMsg msg;
    ServerText lines;  // filled by ServerLines for every record
    for (;;) {
        std::memset(&msg, 0, sizeof msg);
        if (ReceiveChat(SelectMsqId(), msg) == -1) return 0;
        const std::string_view text = ServerLines(entered, msg, lines);
        if (!text.empty()) PutText(text);
    }
}
