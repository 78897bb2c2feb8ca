// The chat server: creates the process directory and the chat queue, prints the
// arrivals and departures it receives, and removes both objects on SIGINT.
// It serves only objects of its own user, one server per chat, and ends with
// status 1 and a line when it cannot serve; 0 after its shutdown.
//
// All output goes through write(2), in main as in the signal handler, so that
// the lines come in the order they were written whether standard output is a
// terminal, a pipe or a file.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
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
    "chat that the directory names, unless the server it names still runs.\n"
    "Other arguments are ignored.\n";

// Set by ShutdownServer: a receive that fails after it has run is the end of
// the server's own shutdown, not a fault. Written by the handler, read by main.
volatile std::sig_atomic_t shutdown_ran = 0;

constexpr const char* QUEUE_NOT_MADE = "Error: failed to create message queue";

// Why the chat queue msq_id, as the directory names it, cannot carry the
// chat, or null when it can: it must exist, belong to this user, and hold one
// record.
const char* QueueFault(int msq_id, bool directory_made) {
    // The directory holds -1 when ShmInit could not make the queue.
    if (msq_id == -1 && directory_made) return QUEUE_NOT_MADE;
    const int own = MsqIsOwn(msq_id);
    if (own == -1) return "Error: message queue is missing";
    if (own == 0) return "Error: message queue belongs to another user";
    if (MsqBytes(msq_id) < static_cast<int>(MSQ_BODY_SIZE)) return "Error: message queue cannot hold one record";
    return nullptr;
}

// The second line of a failure whose system call failed: the system's reason
// for error, as strerror gives it. Nothing when error is 0 (no call failed).
void PutReason(int error) {
    if (error == 0) return;
    char line[128];
    std::snprintf(line, sizeof line, "Reason: %s", std::strerror(error));
    PutLine(line);
}

// Whether the server process pid is alive: it exists (also as a zombie), or
// exists and may not be signalled by this user (EPERM). pid 0 and below name
// no server (kill would reach a process group, or every process); nor does
// this process's own pid, which a dead server's pid can be handed out as.
bool ServerAlive(int pid) {
    if (pid <= 0 || pid == getpid()) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

// The refusal of a second server beside a running one.
void PutRunning(int pid) {
    char line[128];
    std::snprintf(line, sizeof line, "Error: a server is already running (pid %d)", pid);
    PutLine(line);
}

// Takes over the directory that this start found, after its queue has
// passed its checks. A server that is alive serves it already: this one is
// refused and changes nothing. One that is gone is replaced: this server's
// pid goes into the directory in place of the dead one, and the slots of
// clients that are gone are freed. true: this server serves.
bool TakeOverDirectory() {
    const int seen = SelectProcessPID("server");
    if (ServerAlive(seen)) {
        PutRunning(seen);
        return false;
    }
    errno = 0;
    const int recorded = ShmSetServer(seen, getpid());
    const int error = errno;
    if (recorded == 0) {
        // Another server, started at the same moment, recorded itself first.
        PutRunning(SelectProcessPID("server"));
        return false;
    }
    if (recorded == -1) {
        PutLine("Error: failed to record the server in shared memory");
        PutReason(error);
        return false;
    }
    FreeDeadSlots();
    return true;
}

}  // namespace

// Makes the directory and the chat queue, or finds them, and prints the line
// that says which. true: the chat can be served. false: the failure is
// printed, and what this start made is removed again; what it found is left as
// it was. Where a system call failed, a second line gives its reason.
bool StartupServer() {
    const int directory = ShmIsOwn();
    if (directory == 0) {
        PutLine("Error: shared memory belongs to another user");
        return false;
    }
    const bool made = directory == -1;
    // Whether the queue was there before this start: ShmInit opens a queue
    // that it finds under the key, and only one it made is removed again.
    const int found_queue = MsqFind();
    const bool queue_found = found_queue != -1;
    // Another account's queue is refused before a directory is made for it:
    // one of mode 0600 could not even be opened, and would read as a queue
    // that cannot be made.
    if (made && queue_found && MsqIsOwn(found_queue) == 0) {
        PutLine("Error: message queue belongs to another user");
        return false;
    }
    // ShmInit's last failed call, if any, is the one that made it fail: the
    // segment's creation or attach, or the queue's creation (msq_id -1).
    int init_error = 0;
    if (made) {
        errno = 0;
        const int shm_id = ShmInit(getpid());
        init_error = errno;
        if (shm_id == -1) {
            PutLine("Error: failed to create shared memory");
            PutReason(init_error);
            return false;
        }
    }
    errno = 0;
    const int msq_id = SelectMsqId();
    const int read_error = errno;
    if (msq_id == -1 && read_error != 0) {
        // The directory is there but cannot be read: its queue is unknown.
        PutLine("Error: failed to attach shared memory");
        PutReason(read_error);
    } else if (const char* fault = QueueFault(msq_id, made)) {
        PutLine(fault);
        if (fault == QUEUE_NOT_MADE) PutReason(init_error);
    } else if (made) {
        PutLine("! Chatting server started !");
        return true;
    } else if (TakeOverDirectory()) {
        PutLine("Info: already server or shared memory exist");
        return true;
    } else {
        return false;  // refused, with the one line that says why
    }
    if (made) {
        if (!queue_found && MsqIsOwn(SelectMsqId()) == 1) MsqDrop();
        ShmDrop();
    }
    return false;
}

// The SIGINT handler. Uses only system calls (through the modules) and write(2).
void ShutdownServer(int) {
    const int saved_errno = errno;
    if (MsqDrop() == -1) PutLine("Error: failed drop message queue");
    if (ShmDrop() == 0) PutLine("Error: failed drop shared memory");
    PutLine("! Chatting server shutdown !");
    shutdown_ran = 1;
    errno = saved_errno;
}

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        PutText(USAGE);
        return 0;
    }
    // SIGINT and SIGTERM are held from before anything is made until both
    // objects are made and the handler is bound: one that comes meanwhile is
    // handled then, as in normal running, and never finds half a chat.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigset_t running;
    sigprocmask(SIG_BLOCK, &held, &running);

    // SA_RESTART lets a line that main is writing finish. It does not restart
    // msgrcv, which the kernel never restarts after a handler: a SIGINT during
    // the wait ends the wait with -1, and so the server. SIGINT stays blocked
    // while the handler runs, so a second one waits for the first removal.
    struct sigaction action {};
    action.sa_handler = ShutdownServer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    // A failed start ends with the signals still held: one that came is
    // dropped with the process, after the clean-up.
    if (!StartupServer()) return 1;
    sigprocmask(SIG_SETMASK, &running, nullptr);

    EnteredNames entered{};
    entered.entered_count = 0;
    ChatMsg msg;
    ServerText lines;  // filled by ServerLines for every record
    for (;;) {
        std::memset(&msg, 0, sizeof msg);
        if (ReceiveChat(SelectMsqId(), msg) == -1) {
            // After ShutdownServer (also one that ran after the failed receive
            // and before the block) this is the shutdown's normal end.
            // Otherwise the queue or the directory went away under the
            // server: it says so and removes what is left, as its shutdown
            // does, with no SIGINT running the removal a second time.
            sigprocmask(SIG_BLOCK, &held, nullptr);
            if (shutdown_ran) return 0;
            PutLine("Error: failed to receive message");
            ShutdownServer(0);
            return 1;
        }
        // The pid that the directory holds for an arrival's sender tells its
        // copies apart from a return; only the slots are read, so that a
        // client named "server" is no exception.
        const int sender_pid = msg.status == CHAT_ENTERED ? SelectSlotPID(FieldView(msg.sender)) : -1;
        const std::string_view text = ServerLines(entered, msg, sender_pid, lines);
        if (!text.empty()) PutText(text);
    }
}
