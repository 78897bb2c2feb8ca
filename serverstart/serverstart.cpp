// The server's start: makes the process directory and the chat queue, or
// takes over the chat of a server that is gone (docs/design.md, The server's
// start).

#include "serverstart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "procwatch.h"
#include "putline.h"

namespace {

constexpr const char* QUEUE_NOT_MADE = "Error: failed to create message queue";
constexpr const char* QUEUE_MISSING = "Error: message queue is missing";

// Why the chat queue msq_id, as the directory names it, cannot carry the
// chat, or null when it can: it must exist, belong to this user, and hold one
// record.
const char* QueueFault(int msq_id, bool directory_made) {
    // The directory holds -1 when ShmInit could not make the queue.
    if (msq_id == -1 && directory_made) return QUEUE_NOT_MADE;
    const int own = MsqIsOwn(msq_id);
    if (own == -1) return QUEUE_MISSING;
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

// Whether pid is a server that still serves: alive, and not this process
// (a dead server's pid can be handed out to it).
bool ServerAlive(int pid) {
    return pid > 0 && pid != getpid() && !ProcGone(pid);
}

// The refusal of a second server beside a running one.
void PutRunning(int pid) {
    char line[128];
    std::snprintf(line, sizeof line, "Error: a server is already running (pid %d)", pid);
    PutLine(line);
}

// How one attempt to start went. AGAIN: the directory appeared or went
// meanwhile (another server's doing), or this start removed a half-made one.
enum class Start { SERVES, FAILED, AGAIN };

// Whether the segment shm_id, found before, is no longer the directory: it
// was removed (perhaps another made under the key since).
bool Removed(int shm_id) {
    return GetShmID() != shm_id;
}

// What an attach of the segment shm_id that failed with attach_error means:
// AGAIN where the directory was removed meanwhile, else FAILED with the
// failure and its reason printed.
Start AttachFailed(int shm_id, int attach_error) {
    if (Removed(shm_id)) return Start::AGAIN;
    PutLine("Error: failed to attach shared memory");
    PutReason(attach_error);
    return Start::FAILED;
}

// The chat queue's id as the segment shm_id names it (-1 included): SERVES,
// or what the failed attach means (AttachFailed).
Start ReadQueueId(int shm_id, int& msq_id) {
    errno = 0;
    msq_id = SelectMsqIdIn(shm_id);
    const int read_error = errno;
    if (msq_id != -1 || read_error == 0) return Start::SERVES;
    return AttachFailed(shm_id, read_error);
}

// Whether the queue found under the chat's key (MsqFind: -1 none) is another
// account's: refused, with its line, before anything is made beside it (one of
// mode 0600 could not even be opened).
bool ForeignQueue(int found) {
    if (found == -1 || MsqIsOwn(found) != 0) return false;
    PutLine("Error: message queue belongs to another user");
    return true;
}

// Makes the directory and the chat queue; slots: all free, as no client
// registers before the server is named. What this start made is removed
// again when it cannot serve; a queue it found is left.
Start MakeChat(ClientSlots& slots) {
    const int found_queue = MsqFind();
    if (ForeignQueue(found_queue)) return Start::FAILED;
    // ShmInit's last failed call, if any, is the one that made it fail: the
    // segment's creation or attach, or the queue's creation (msq_id -1).
    errno = 0;
    const int shm_id = ShmInit(getpid());
    int init_error = errno;
    if (shm_id == -1) {
        // EEXIST: another server made the directory meanwhile, unless the key
        // holds a segment that is no directory (too small): its look-up says.
        if (init_error == EEXIST && GetShmID() >= 0) return Start::AGAIN;
        if (init_error == EEXIST) init_error = errno;
        PutLine("Error: failed to create shared memory");
        PutReason(init_error);
        return Start::FAILED;
    }
    int msq_id;
    const Start read_start = ReadQueueId(shm_id, msq_id);
    if (read_start == Start::AGAIN) {
        // Removed meanwhile: the queue it made goes too, and the start
        // begins again.
        if (found_queue == -1 && MsqFind() != -1) MsqDrop();
        return Start::AGAIN;
    }
    const bool read = read_start == Start::SERVES;
    const char* fault = read ? QueueFault(msq_id, true) : nullptr;
    if (read && fault == nullptr) {
        for (int i = 0; i < 2; ++i) {
            slots.pid[i] = -1;
            CopyField(slots.name[i].name, "");
        }
        PutLine("! Chatting server started !");
        return Start::SERVES;
    }
    if (fault != nullptr) {
        PutLine(fault);
        if (fault == QUEUE_NOT_MADE) PutReason(init_error);
    }
    if (found_queue == -1 && MsqIsOwn(SelectMsqIdIn(shm_id)) == 1) MsqDrop();
    ShmDropId(shm_id);
    return Start::FAILED;
}

// Gives the directory shm_id a new chat queue in place of missing_id, whose
// queue has gone. A queue this start made is removed again if it cannot be
// used: FAILED, said, or AGAIN where the directory was removed meanwhile.
Start ReplaceQueue(int shm_id, int missing_id) {
    const int found_queue = MsqFind();
    if (ForeignQueue(found_queue)) return Start::FAILED;
    errno = 0;
    const int msq_id = MsqCreate();
    const int error = errno;
    const char* fault = msq_id == -1 ? QUEUE_NOT_MADE : QueueFault(msq_id, false);
    PausePoint("queue-missing-seen");
    const int recorded = fault == nullptr ? ShmSetQueueIn(shm_id, missing_id, msq_id) : 0;
    if (recorded == 1) return Start::SERVES;
    if (found_queue == -1 && msq_id != -1) MsqDrop();
    if (recorded == -1 && Removed(shm_id)) return Start::AGAIN;
    PutLine(fault != nullptr ? fault : "Error: failed to record the message queue in shared memory");
    if (fault == QUEUE_NOT_MADE) PutReason(error);
    return Start::FAILED;
}

// Serves the directory that this start found if its server is gone, with
// slots as they were before it named itself; beside a live one this start is
// refused and changes nothing (docs/design.md, The server's start).
Start TakeOverChat(ClientSlots& slots) {
    // Every look and write below goes to this one segment, by its id, never
    // to one made under the key meanwhile; where it is removed meanwhile,
    // the start begins again.
    const int shm_id = GetShmID();
    const int own = ShmIsOwnIn(shm_id);
    if (own == -1) return Start::AGAIN;
    if (own == 0) {
        PutLine("Error: shared memory belongs to another user");
        return Start::FAILED;
    }
    // A directory that is there but cannot be read names no server we know.
    int msq_id;
    const Start read = ReadQueueId(shm_id, msq_id);
    if (read != Start::SERVES) return read;
    // A directory still being made names no server yet: its creator is it.
    const int seen = ShmServerPID(shm_id);
    if (seen == -1) return Removed(shm_id) ? Start::AGAIN : Start::FAILED;
    const int server = seen != 0 ? seen : ShmCreatorPID(shm_id);
    if (ServerAlive(server)) {
        PutRunning(server);
        return Start::FAILED;
    }
    if (seen == 0 && ShmLiveClients(shm_id) == 0) {
        // Left half made by a server that is gone, nobody in it: removed by
        // its id, so that a directory made meanwhile stays.
        PausePoint("creator-gone-seen");
        ShmDropId(shm_id);
        return Start::AGAIN;
    }
    // A half-made directory with a client in it (a start undone after the
    // client came) is taken over as a dead server's is: never removed.
    const char* fault = QueueFault(msq_id, false);
    if (fault != nullptr && fault != QUEUE_MISSING) {
        PutLine(fault);
        return Start::FAILED;
    }
    PausePoint("server-gone-seen");
    // Read before the swap: no client registers while the named server is
    // gone, so every client that registers after it is a new arrival.
    errno = 0;
    if (SelectSlotsIn(shm_id, slots) != 1) return AttachFailed(shm_id, errno);
    errno = 0;
    const int recorded = ShmSetServerIn(shm_id, seen, getpid());
    const int error = errno;
    if (recorded == 0) {
        PutRunning(ShmServerPID(shm_id));  // another server recorded itself first
        return Start::FAILED;
    }
    if (recorded == -1) {
        if (Removed(shm_id)) return Start::AGAIN;
        PutLine("Error: failed to record the server in shared memory");
        PutReason(error);
        return Start::FAILED;
    }
    if (fault == QUEUE_MISSING) {
        const Start replaced = ReplaceQueue(shm_id, msq_id);
        if (replaced != Start::SERVES) {
            ShmSetServerIn(shm_id, getpid(), seen);
            return replaced;
        }
    }
    FreeDeadSlotsIn(shm_id);
    PutLine("Info: already server or shared memory exist");
    return Start::SERVES;
}

}  // namespace

// Makes the chat or takes over a found one, and prints the line that says
// which: true when it can be served, and slots as the start found them.
// false: the failure is printed (and a failed system call's reason), and what
// this start made is removed again.
bool StartupServer(ClientSlots& slots) {
    // A few rounds at most: each AGAIN means that the directory was made or
    // removed meanwhile.
    for (int round = 0; round < 4; ++round) {
        const Start start = ShmIsExist() ? TakeOverChat(slots) : MakeChat(slots);
        if (start != Start::AGAIN) return start == Start::SERVES;
    }
    PutLine("Error: failed to create shared memory");
    PutReason(EEXIST);
    return false;
}

