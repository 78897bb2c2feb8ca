// The receiver process: its receive loop, and the thread that takes its job's
// stops and continues (docs/design.md, The client).

#include "receiver.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chatlines.h"
#include "chatrecv.h"
#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procdir.h"
#include "putline.h"
#include "showing.h"

namespace {

// SIGTSTP (Ctrl-Z), SIGTTIN (a read of the terminal in the background) and
// SIGCONT: held in both threads of the receiver, so that no signal ever takes
// its msgrcv off the queue's waiters; the job thread takes them from a
// signalfd.
sigset_t JobSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGTTIN);
    sigaddset(&set, SIGCONT);
    return set;
}

// While it holds, the job thread looks every so often whether its job runs in
// the foreground without having had a SIGCONT (NoteStillRunning).
constexpr int STILL_RUNNING_LOOK_MS = 100;

// What the job thread works on: the receiver's showing, and the signalfd of
// the job signals.
struct JobThread {
    Showing* showing;
    int signals;
};

// The job thread: a stop holds what the receiver shows, "fg" shows it. poll
// leaves a signal pending, so a stop is held before it is taken.
void* TakeJobSignals(void* argument) {
    Showing& showing = *static_cast<JobThread*>(argument)->showing;
    const int signals = static_cast<JobThread*>(argument)->signals;
    for (;;) {
        PausePoint("job-signal-wait");
        pollfd ready{signals, POLLIN, 0};
        // Until the first prompt is out the queue's thread may hold, with no
        // signal to wake this one: it looks then too.
        const bool looks = showing.stopped.load() || showing.started->load() == 0;
        const int timeout = looks ? STILL_RUNNING_LOOK_MS : -1;
        const int got = poll(&ready, 1, timeout);
        if (got == 0) NoteStillRunning(showing);
        if (got <= 0) continue;
        HoldIfStopPending(showing);
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        if (info.ssi_signo == SIGCONT) NoteContinue(showing);
    }
    return nullptr;
}

// Starts the job thread on a small stack of its own, job its record (which
// lasts as long as the process); false when it or its signalfd cannot be made.
bool StartJobThread(JobThread& job) {
    const sigset_t signals = JobSignals();
    job.signals = signalfd(-1, &signals, SFD_CLOEXEC);
    if (job.signals < 0) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, TakeJobSignals, &job) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

// The receiver process: takes records off the chat queue until a receive
// fails and shows the other client's; it ends by its sender's SIGTERM or with
// its sender, and ignores SIGINT and SIGHUP, which are the sender's to act on.
[[noreturn]] void RunReceiver(const char* user_id, ClientShared& own_client, pid_t parent) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // SIGTERM by its default action, also when the client was started with
    // it ignored: the sender ends its receiver so.
    action.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGCHLD, &action, nullptr);
    // A sender that dies without its goodbye (SIGKILL) takes its receiver
    // with it; one that died before this line is seen by its pid.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) std::_Exit(0);
    // Ctrl-Z stops the sender, not the receiver, which holds what it would
    // show until "fg". The job signals are held before the job thread is
    // made, so that it alone takes them (docs/design.md, The client).
    action.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &action, nullptr);
    const sigset_t job = JobSignals();
    sigprocmask(SIG_BLOCK, &job, nullptr);
    const sigset_t watched = WatchedSignals();
    sigprocmask(SIG_UNBLOCK, &watched, nullptr);
    Showing showing;  // the job thread's too: this frame lasts as long as the process
    ShowingInit(showing, STDOUT_FILENO, getpgrp(), parent, &own_client.started);
    JobThread job_thread{&showing, -1};
    if (!StartJobThread(job_thread)) {
        PutLine("The receiver process can not be created.");
        std::_Exit(1);
    }
    // Looked up once: a queue that a later server creates is not followed.
    int msq_id = SelectMsqId();
    while (own_client.registered.load() == 0)
        syscall(SYS_futex, &own_client.registered, FUTEX_WAIT, 0, nullptr, nullptr, 0);
    ChatMsg buffer;  // the last record received, for the error lines
    std::memset(&buffer, 0, sizeof buffer);
    ReceiverLine line;  // filled by ReceiverText for every record shown
    const std::string_view own_id(user_id);
    for (;;) {
        const ssize_t got = ReceiveChat(msq_id, buffer);
        if (got == -1 && errno == EINTR) continue;  // a tracer's stop, say
        if (got == -1) {
            ReceiveErrorLines lines;
            ShowAndWaitShown(showing, ReceiveErrorText(msq_id, &msq_id, buffer, lines));
            std::exit(0);
        }
        // A disconnect notice names no sender ("STRANGER"): the own client's
        // is told by the flag its goodbye raises, never by that name, which a
        // user may have as their id. The leaving terminal never shows the
        // other user as gone.
        if (buffer.status == CHAT_DISCONNECT) {
            if (own_client.leaving.load() > 0) continue;
        } else if (IsOwnRecord(buffer, own_id)) {
            continue;
        }
        // A disconnect notice names nobody: the departing user is the one in
        // the other slot, while they are still registered.
        const UserName departed = buffer.status == CHAT_DISCONNECT ? SelectOtherSender(user_id) : UserName{};
        ShowOrHold(showing, ReceiverText(buffer, FieldView(departed.name), line));
    }
}
