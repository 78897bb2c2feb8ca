// The chat server: creates the process directory and the chat queue, prints the
// arrivals and departures it receives, and removes both objects on SIGINT.
//
// All output goes through write(2), in main as in the signal handler, so that
// the lines come in the order they were written whether standard output is a
// terminal, a pipe or a file.

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"
#include "visible.h"

namespace {

// Writes text and a line end in one write(2). Async-signal-safe: no stdio, no
// allocation; a longer text is cut, which no text of the server needs.
void PutLine(std::string_view text) {
    char line[1024];
    const std::size_t n = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), n);
    line[n] = '\n';
    std::size_t done = 0;
    while (done < n + 1) {
        const ssize_t wrote = write(STDOUT_FILENO, line + done, n + 1 - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// The server's table of entered names.
constexpr int NAME_SLOTS = 4;
constexpr std::size_t NAME_SIZE = 20;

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

int main() {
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

    // Slot entered_count holds the name entered last. A disconnect notice names
    // nobody, so it clears that slot. Copies of notices make the counter run
    // past the table, so it is held within -1 .. NAME_SLOTS - 1: an arrival at
    // the top overwrites the top slot, a departure at -1 clears nothing; the
    // arrival or departure line is printed all the same.
    char entered_names[NAME_SLOTS][NAME_SIZE] = {};
    int entered_count = 0;
    ChatMsg msg;
    for (;;) {
        std::memset(&msg, 0, sizeof msg);
        if (msgrcv(SelectMsqId(), &msg, MSQ_BODY_SIZE, 0, 0) == -1) return 0;
        if (msg.status == CHAT_ENTERED) {
            if (entered_count < NAME_SLOTS - 1) ++entered_count;
            CopyField(entered_names[entered_count], FieldView(msg.sender));
            PutLine("# [" + VisibleForm(FieldView(entered_names[entered_count])) + "] has entered. #");
            if (entered_count == 2) {
                PutLine("# [" + VisibleForm(FieldView(entered_names[1])) + "] & [" +
                        VisibleForm(FieldView(entered_names[2])) + "] enjoy chatting");
            }
        } else if (msg.status == CHAT_DISCONNECT) {
            PutLine("# [" + VisibleForm(FieldView(msg.sender)) + "] Disconnect... #");
            if (entered_count >= 0) {
                std::memset(entered_names[entered_count], 0, NAME_SIZE);
                --entered_count;
            }
        }
        // Any other status is a chat line: dropped without output.
    }
}
