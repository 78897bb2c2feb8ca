#include "showing.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "pause_point.h"
#include "procwatch.h"
#include "retry.h"

namespace {

void WriteAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = RetryOnEintr([&] { return write(fd, text.data() + done, text.size() - done); });
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// A Ctrl-Z (or a background read's SIGTTIN) that no thread has taken yet. The
// kernel keeps the pending stop and continue signals of a job exact: a
// SIGCONT discards a pending stop, a stop a pending SIGCONT.
bool StopPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGTSTP) == 1 || sigismember(&pending, SIGTTIN) == 1;
}

// Whether the job may write to its terminal: it is the terminal's
// foreground, or fd is no terminal.
bool OwnsTerminal(const Showing& showing) {
    const pid_t foreground = tcgetpgrp(showing.fd);
    return foreground == -1 || foreground == showing.own_group;
}

void Hold(HeldText& held, std::string_view text) {
    if (text.size() > sizeof held.kept.text - held.kept.size) {
        ++held.dropped;
        return;
    }
    Append(held.kept, text);
}

bool Started(const Showing& showing) {
    return showing.started->load(std::memory_order_acquire) != 0;
}

// A stop's signal pending is read before the flag: once taken, the flag is set.
bool Holding(const Showing& showing) {
    return StopPending() || showing.stopped.load(std::memory_order_acquire) || !Started(showing);
}

// Moves the text of held, and the count of what did not fit, into out.
void TakeHeld(HeldText& held, TextBuffer<HELD_MAX + 64>& out) {
    std::memcpy(out.text, held.kept.text, held.kept.size);
    out.size = held.kept.size;
    if (held.dropped > 0) {
        char digits[24];
        std::size_t count = sizeof digits;
        for (std::size_t value = held.dropped; count == sizeof digits || value != 0; value /= 10)
            digits[--count] = static_cast<char>('0' + value % 10);
        Append(out, "\n[");
        Append(out, std::string_view(digits + count, sizeof digits - count));
        Append(out, " lines were not kept while the chat was stopped]\n");
    }
    held.kept.size = 0;
    held.dropped = 0;
}

// Called with the lock held, which it gives up: shows what was held, a piece
// at a time outside the lock, so that a record that comes meanwhile is only
// added to the store; stops holding once the store is empty, and holds on if
// a stop comes during the showing. True when all has shown.
bool ShowHeldAndUnlock(Showing& showing) {
    for (;;) {
        if (StopPending()) {
            pthread_mutex_unlock(&showing.lock);
            return false;
        }
        if (showing.held.kept.size == 0 && showing.held.dropped == 0) {
            showing.stopped.store(false, std::memory_order_release);
            pthread_cond_broadcast(&showing.shown);
            pthread_mutex_unlock(&showing.lock);
            return true;
        }
        TakeHeld(showing.held, showing.out);
        pthread_mutex_unlock(&showing.lock);
        WriteAll(showing.fd, View(showing.out));
        pthread_mutex_lock(&showing.lock);
    }
}

}  // namespace

void ShowingInit(Showing& showing, int fd, pid_t own_group, pid_t sender, const std::atomic<std::int32_t>* started) {
    pthread_mutex_init(&showing.lock, nullptr);
    pthread_cond_init(&showing.shown, nullptr);
    showing.fd = fd;
    showing.own_group = own_group;
    showing.sender = sender;
    showing.started = started;
    showing.held.kept.size = 0;
    showing.held.dropped = 0;
    showing.stopped.store(!OwnsTerminal(showing));
}

void ShowOrHold(Showing& showing, std::string_view text) {
    if (!Holding(showing)) {
        WriteAll(showing.fd, text);
        return;
    }
    pthread_mutex_lock(&showing.lock);
    if (Holding(showing)) {
        // A stop not yet taken holds as one taken: a continue that discards
        // it finds the store to show, and no later record goes before it.
        // So does the time before the first prompt, which the job thread's look
        // ends.
        showing.stopped.store(true);
        Hold(showing.held, text);
    } else {
        WriteAll(showing.fd, text);
    }
    pthread_mutex_unlock(&showing.lock);
}

void ShowAndWaitShown(Showing& showing, std::string_view text) {
    ShowOrHold(showing, text);
    // Shown when the job is in the foreground again, not onto the shell.
    pthread_mutex_lock(&showing.lock);
    while (showing.stopped.load()) pthread_cond_wait(&showing.shown, &showing.lock);
    pthread_mutex_unlock(&showing.lock);
}

void HoldIfStopPending(Showing& showing) {
    pthread_mutex_lock(&showing.lock);
    if (StopPending()) showing.stopped.store(true);
    pthread_mutex_unlock(&showing.lock);
}

bool NoteContinue(Showing& showing) {
    PausePoint("continue-taken");
    pthread_mutex_lock(&showing.lock);
    // A job continued in the background (bg) holds on, and one whose first
    // prompt is not out; a Ctrl-Z since this SIGCONT holds too (the showing's
    // first look).
    if (!OwnsTerminal(showing) || !Started(showing)) {
        pthread_mutex_unlock(&showing.lock);
        return false;
    }
    return ShowHeldAndUnlock(showing);
}

bool NoteStillRunning(Showing& showing) {
    pthread_mutex_lock(&showing.lock);
    // The sender stopped, or about to stop (its stop pending), is a stopped job.
    const bool runs = showing.stopped.load() && Started(showing) && !StopPending() && OwnsTerminal(showing) &&
                      ProcStateOf(showing.sender) != PROC_STOPPED && ProcPending(showing.sender, SIGTSTP) == 0 &&
                      ProcPending(showing.sender, SIGTTIN) == 0;
    if (!runs) {
        pthread_mutex_unlock(&showing.lock);
        return false;
    }
    return ShowHeldAndUnlock(showing);
}
