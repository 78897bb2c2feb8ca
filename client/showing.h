// What the receiver shows and what it holds while its job is stopped: the
// rules shared by its two threads, the one that waits on the queue and the
// one that takes the job's stops and continues (docs/design.md, The client).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textbuf.h"

// What the receiver would have shown while its job was stopped or in the
// background, shown when the job is in the foreground again. Bounded: a text
// that does not fit is counted, and the count said.
constexpr std::size_t HELD_MAX = 65536;
struct HeldText {
    TextBuffer<HELD_MAX> kept;
    std::size_t dropped;
};

// The receiver's output and its job state. stopped is set under lock (by the
// job thread at a stop, by the queue's thread when it holds for a stop not
// yet taken) and cleared by the job thread alone, once all it held has shown.
// Read false, the queue's thread shows without the lock.
struct Showing {
    pthread_mutex_t lock;       // over held and stopped's changes
    pthread_cond_t shown;       // broadcast when the held text has all shown
    int fd;                     // where the text goes: the terminal, or a file
    pid_t own_group;            // the job's process group
    pid_t sender;               // the client's sender: stopped with its job
    const std::atomic<std::int32_t>* started;  // nonzero once the sender's start line and first prompt are out
    std::atomic<bool> stopped;  // holding: Ctrl-Z since the last fg, or started in the background
    HeldText held;
    TextBuffer<HELD_MAX + 64> out;  // the job thread's: what it writes outside the lock, and the count
};
static_assert(std::atomic<bool>::is_always_lock_free);

// Readies showing for fd; a job that is not the terminal's foreground holds
// from the start (client alice &), and every job until *started says the
// start line and first prompt are out (nonzero).
void ShowingInit(Showing& showing, int fd, pid_t own_group, pid_t sender, const std::atomic<std::int32_t>* started);

// The queue's thread: shows text now, or holds it while the job is stopped.
void ShowOrHold(Showing& showing, std::string_view text);

// The queue's thread, at its end: shows text as ShowOrHold does, and when it
// was held, waits until it has shown.
void ShowAndWaitShown(Showing& showing, std::string_view text);

// The job thread, before it takes a stop or continue off the pending set: a
// pending stop held from now on, so that no record slips in between.
void HoldIfStopPending(Showing& showing);

// The job thread: a SIGCONT taken. Unless a Ctrl-Z came since or the job goes
// on in the background, shows what was held and stops holding. True when it
// showed.
bool NoteContinue(Showing& showing);

// The job thread, a while into a stop with no continue: a job whose sender
// runs in the terminal's foreground was never stopped (its sender ignores
// Ctrl-Z, or its process group is orphaned) or was brought back without a
// SIGCONT (fg of a job that runs): shows what was held, as a continue does.
bool NoteStillRunning(Showing& showing);
