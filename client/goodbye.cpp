// Leaving the chat: the goodbye and its signals (docs/design.md, The client).

#include "goodbye.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "chatsend.h"
#include "client.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "retry.h"

namespace {

// Whether sig is ignored (SIGHUP under nohup): a hang-up then is no way to end.
bool Ignored(int sig) {
    struct sigaction disposition {};
    sigaction(sig, nullptr, &disposition);
    return disposition.sa_handler == SIG_IGN;
}

}  // namespace

// Takes the held leaving signals until deadline (CLOCK_MONOTONIC; a past one
// takes what is pending) and returns the first not ignored, or 0. in_pause:
// the goodbye's pause point before each wait (docs/design.md, The client).
int FirstLeavingSignal(const timespec& deadline, bool in_pause) {
    const sigset_t leaving = LeavingSignals();
    int first = 0;
    for (;;) {
        if (in_pause) PausePoint("goodbye-pause");
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) left = timespec{0, 0};
        const int sig = sigtimedwait(&leaving, nullptr, &left);
        // EINTR: woken by a stop and a SIGCONT; the deadline stands.
        if (sig == -1 && errno == EINTR) continue;
        if (sig == -1) return first;  // EAGAIN: the deadline has passed
        if (first == 0 && !Ignored(sig)) first = sig;
    }
}

// Ends the receiver process and reaps it. SIGCONT lets a stopped receiver
// act on the SIGTERM.
void EndReceiver(Client& client) {
    if (client.receiver <= 0) return;
    kill(client.receiver, SIGTERM);
    kill(client.receiver, SIGCONT);
    RetryOnEintr([&] { return waitpid(client.receiver, nullptr, 0); });
    client.receiver = -1;
    client.sender.receiver_pid = -1;
}

// The goodbye: the shared flag up (the own receiver hides the notice), the
// disconnect notice, a second's pause while the other side can still find this
// user's name, the slot freed. Returns the pause's first leaving signal, or 0.
int Goodbye(Client& client) {
    client.shared->leaving.store(1);
    client.shared->started.store(1);  // a goodbye before the first prompt shows what came
    SendChat(client.sender, "STRANGER", "exit", CHAT_DISCONNECT);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    const int first = FirstLeavingSignal(deadline, true);
    if (RemoveProcessStatus(getpid()) == -1) PutLine("remove process info from shared memory failed");
    return first;
}

// Ends the client by sig with its default action, so that a shell sees
// status 128 + sig.
[[noreturn]] void EndBy(int sig) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);  // not reached: sig ends the process first
}

// Leaving: the goodbye while the receiver still shows the other user's lines,
// the receiver ended, then the end: by sig, else by the first leaving signal
// since the goodbye began (or while the receiver ended), else with status 0.
[[noreturn]] void Leave(Client& client, int sig) {
    const int during = Goodbye(client);
    EndReceiver(client);
    if (sig == 0) sig = during;
    if (sig == 0) sig = FirstLeavingSignal(timespec{0, 0}, false);
    if (sig != 0) EndBy(sig);
    std::exit(0);
}

