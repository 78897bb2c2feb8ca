#include "showing.h"

#include <signal.h>
#include <unistd.h>

#include "pause_point.h"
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

// A Ctrl-Z that no thread has taken yet. The kernel keeps the pending stop
// and continue signals of a job exact: a SIGCONT discards a pending SIGTSTP,
// a SIGTSTP a pending SIGCONT.
bool StopPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGTSTP) == 1;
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

bool Holding(const Showing& showing) {
    return showing.stopped.load(std::memory_order_acquire) || StopPending();
}

// Shows what was held and empties the store.
void ShowHeld(Showing& showing) {
    HeldText& held = showing.held;
    WriteAll(showing.fd, View(held.kept));
    if (held.dropped > 0) {
        char digits[24];
        std::size_t count = sizeof digits;
        for (std::size_t value = held.dropped; count == sizeof digits || value != 0; value /= 10)
            digits[--count] = static_cast<char>('0' + value % 10);
        TextBuffer<64> note{};
        Append(note, "\n[");
        Append(note, std::string_view(digits + count, sizeof digits - count));
        Append(note, " lines were not kept while the chat was stopped]\n");
        WriteAll(showing.fd, View(note));
    }
    held.kept.size = 0;
    held.dropped = 0;
}

}  // namespace

void ShowingInit(Showing& showing, int fd, pid_t own_group) {
    pthread_mutex_init(&showing.lock, nullptr);
    pthread_cond_init(&showing.shown, nullptr);
    showing.fd = fd;
    showing.own_group = own_group;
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
        Hold(showing.held, text);
    } else {
        WriteAll(showing.fd, text);
    }
    pthread_mutex_unlock(&showing.lock);
}

void ShowAndWaitShown(Showing& showing, std::string_view text) {
    pthread_mutex_lock(&showing.lock);
    if (!Holding(showing)) {
        WriteAll(showing.fd, text);
    } else {
        Hold(showing.held, text);
        // Shown when the job is in the foreground again, not onto the shell.
        while (showing.held.kept.size != 0 || showing.held.dropped != 0)
            pthread_cond_wait(&showing.shown, &showing.lock);
    }
    pthread_mutex_unlock(&showing.lock);
}

void NoteStop(Showing& showing) {
    pthread_mutex_lock(&showing.lock);
    showing.stopped.store(true);
    pthread_mutex_unlock(&showing.lock);
}

bool NoteContinue(Showing& showing) {
    PausePoint("continue-taken");
    pthread_mutex_lock(&showing.lock);
    // A Ctrl-Z since this SIGCONT is taken next and holds on; so does a job
    // continued in the background (bg).
    const bool shows = !StopPending() && OwnsTerminal(showing);
    if (shows) {
        ShowHeld(showing);
        showing.stopped.store(false, std::memory_order_release);
        pthread_cond_broadcast(&showing.shown);
    }
    pthread_mutex_unlock(&showing.lock);
    return shows;
}
