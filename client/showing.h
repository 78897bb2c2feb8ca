// What the receiver shows and what it holds while its job is stopped: the
// rules shared by its two threads, the one that waits on the queue and the
// one that takes the job's stop and continue (docs/design.md, The client).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "textbuf.h"

// What the receiver would have shown while its job was stopped or in the
// background, shown when the job is in the foreground again. Bounded: a text
// that does not fit is counted, and the count said.
struct HeldText {
    TextBuffer<65536> kept;
    std::size_t dropped;
};

// The receiver's output and its job state. stopped is written by the job
// thread alone (and at the start), under lock; the queue's thread holds a
// record while stopped, and also while a Ctrl-Z is pending that the job thread
// has not yet taken. Read false, it shows without the lock: a continue clears
// it only after the held text has shown.
struct Showing {
    pthread_mutex_t lock;  // over held, and over every write while stopped was true
    pthread_cond_t shown;  // broadcast whenever held text has been shown
    int fd;                // where the text goes: the terminal, or a file
    pid_t own_group;       // the job's process group
    std::atomic<bool> stopped;  // holding: Ctrl-Z since the last fg, or started in the background
    HeldText held;
};
static_assert(std::atomic<bool>::is_always_lock_free);

// Readies showing for fd; a job that is not the terminal's foreground holds
// from the start (client alice &).
void ShowingInit(Showing& showing, int fd, pid_t own_group);

// The queue's thread: shows text now, or holds it while the job is stopped.
void ShowOrHold(Showing& showing, std::string_view text);

// The queue's thread, at its end: shows text as ShowOrHold does, and when it
// was held, waits until the job is continued in the foreground and it shows.
void ShowAndWaitShown(Showing& showing, std::string_view text);

// The job thread: a SIGTSTP taken. Holds from now on.
void NoteStop(Showing& showing);

// The job thread: a SIGCONT taken. Unless a Ctrl-Z came since or the job goes
// on in the background, shows what was held and stops holding. True when it
// showed.
bool NoteContinue(Showing& showing);
