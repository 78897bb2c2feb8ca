// The receiver's rules of showing and holding, in-process: what a stop holds,
// what a continue shows, and a Ctrl-Z that no thread has taken yet. The text
// goes to a pipe, which is no terminal: the job counts as in the foreground.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "procs.h"
#include "showing.h"

namespace {

// SIGTSTP held in every thread of the test, as in the receiver, so that one
// sent stays pending until the test takes it; a pipe for the text.
class ShowingTest : public ::testing::Test {
protected:
    void SetUp() override {
        sigset_t job;
        sigemptyset(&job);
        sigaddset(&job, SIGTSTP);
        pthread_sigmask(SIG_BLOCK, &job, &saved_);
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        ShowingInit(showing_, pipe_[1], getpgrp(), getpid(), &started_);
        ASSERT_FALSE(showing_.stopped.load()) << "a pipe is no terminal: shown from the start";
    }
    void TearDown() override {
        EXPECT_FALSE(TakeStop()) << "a Ctrl-Z left pending";
        close(pipe_[0]);
        close(pipe_[1]);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

    // Ctrl-Z as the receiver meets it: SIGTSTP to the process, pending.
    static void CtrlZ() { kill(getpid(), SIGTSTP); }
    // A stop taken as the job thread takes it: held, then off the pending set.
    void Stop() {
        CtrlZ();
        HoldIfStopPending(showing_);
        ASSERT_TRUE(TakeStop());
    }
    // Takes a pending SIGTSTP; false when none was.
    static bool TakeStop() {
        sigset_t job;
        sigemptyset(&job);
        sigaddset(&job, SIGTSTP);
        const timespec now{0, 0};
        return sigtimedwait(&job, nullptr, &now) == SIGTSTP;
    }

    // What the pipe holds now.
    std::string Shown() {
        std::string text;
        const int flags = fcntl(pipe_[0], F_GETFL);
        fcntl(pipe_[0], F_SETFL, flags | O_NONBLOCK);
        char chunk[4096];
        for (ssize_t got; (got = read(pipe_[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
        fcntl(pipe_[0], F_SETFL, flags);
        return text;
    }
    // Reads exactly size bytes, waiting for them.
    std::string ReadExactly(std::size_t size) {
        std::string text;
        char chunk[4096];
        while (text.size() < size) {
            const ssize_t got = read(pipe_[0], chunk, std::min(sizeof chunk, size - text.size()));
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    std::atomic<std::int32_t> started_{1};
    Showing showing_;
    int pipe_[2] = {-1, -1};
    sigset_t saved_;
};

TEST_F(ShowingTest, StopHoldsAndContinueShowsEachOnceInOrder) {
    ShowOrHold(showing_, "a");
    EXPECT_EQ(Shown(), "a");
    Stop();
    ShowOrHold(showing_, "b");
    ShowOrHold(showing_, "c");
    EXPECT_EQ(Shown(), "") << "held while stopped";
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "bc");
    ShowOrHold(showing_, "d");
    EXPECT_EQ(Shown(), "d") << "shown at once again";
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "") << "a second continue shows nothing twice";
}

// A continue with no stop before it (bg, or a SIGCONT from anyone): nothing
// shown, nothing held; a stop and continue with nothing held show nothing.
TEST_F(ShowingTest, ContinueWithNoStop) {
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "");
    ShowOrHold(showing_, "x");
    EXPECT_EQ(Shown(), "x");
    Stop();
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "");
}

// 40 texts of 2016 bytes held, of which 32 fit the 64 KiB kept: those show
// once each, in order, then the count of the rest.
TEST_F(ShowingTest, MoreHeldThanKept) {
    Stop();
    std::string kept;
    for (int number = 1; number <= 40; ++number) {
        const std::string digits = std::to_string(number);
        const std::string text = std::string(4 - digits.size(), '0') + digits + std::string(2012, 't');
        ShowOrHold(showing_, text);
        if (number <= 32) kept += text;
    }
    EXPECT_EQ(Shown(), "");
    std::string shown;
    std::thread reader([&] { shown = ReadExactly(kept.size() + 52); });
    EXPECT_TRUE(NoteContinue(showing_));
    reader.join();
    EXPECT_EQ(shown, kept + "\n[8 lines were not kept while the chat was stopped]\n");
}

// Ctrl-Z before a record, not yet taken by the job thread: the record is
// held all the same; once the stop is taken, a continue shows it.
TEST_F(ShowingTest, RecordWhileACtrlZIsPending) {
    CtrlZ();
    ShowOrHold(showing_, "x");
    EXPECT_EQ(Shown(), "") << "held: the stop is pending";
    HoldIfStopPending(showing_);
    ASSERT_TRUE(TakeStop());
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "x");
}

// "fg", then Ctrl-Z before the continue is acted on: the continue shows
// nothing and holds on, also what comes next; the next continue shows both.
TEST_F(ShowingTest, CtrlZAfterTheContinue) {
    Stop();
    ShowOrHold(showing_, "held ");
    CtrlZ();
    EXPECT_FALSE(NoteContinue(showing_));
    ShowOrHold(showing_, "next");
    EXPECT_EQ(Shown(), "");
    HoldIfStopPending(showing_);
    ASSERT_TRUE(TakeStop());
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "held next");
}

// A record that comes while the held text is being shown (its write waits on
// a full pipe) is added to what is held, never written beside it: the queue's
// thread goes back at once. It shows after all that was held; after a Ctrl-Z
// during the showing, the showing finishes and the record waits for the next
// continue.
TEST_F(ShowingTest, RecordDuringTheShowing) {
    for (const bool ctrl_z : {false, true}) {
        SCOPED_TRACE(ctrl_z ? "Ctrl-Z during the showing" : "no Ctrl-Z");
        ASSERT_GT(fcntl(pipe_[1], F_SETPIPE_SZ, 4096), 0);
        Stop();
        const std::string held(40000, 'h');
        ShowOrHold(showing_, held);
        std::atomic<pid_t> shower{0};
        std::thread showing([&] {
            shower = static_cast<pid_t>(syscall(SYS_gettid));
            NoteContinue(showing_);
        });
        ASSERT_TRUE(WaitUntil([&] { return shower != 0 && SleepingIn(shower) == SYS_write; })) << "in its write";
        if (ctrl_z) CtrlZ();
        std::atomic<bool> recorded{false};
        std::thread record([&] {
            ShowOrHold(showing_, "new");
            recorded = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return recorded.load(); })) << "the record is held, not waiting for the showing";
        EXPECT_EQ(SleepingIn(shower), SYS_write) << "the showing still waits on the pipe";
        EXPECT_EQ(ReadExactly(held.size() + (ctrl_z ? 0 : 3)), held + (ctrl_z ? "" : "new"));
        showing.join();
        record.join();
        if (ctrl_z) {
            EXPECT_EQ(Shown(), "") << "what came after the Ctrl-Z is held";
            HoldIfStopPending(showing_);
            ASSERT_TRUE(TakeStop());
            EXPECT_TRUE(NoteContinue(showing_));
            EXPECT_EQ(Shown(), "new");
        }
        EXPECT_FALSE(showing_.stopped.load()) << "all shown: it holds no more";
    }
}

// Ctrl-Z, a record held for it, then "fg" before the job thread took the
// stop: the kernel drops the stop, and the record held for it still shows
// first, before the one after it.
TEST_F(ShowingTest, FgBeforeTheStopIsTaken) {
    CtrlZ();
    ShowOrHold(showing_, "x");
    EXPECT_EQ(Shown(), "");
    kill(getpid(), SIGCONT);  // discards the pending SIGTSTP
    EXPECT_FALSE(TakeStop());
    ShowOrHold(showing_, "y");
    EXPECT_EQ(Shown(), "") << "held behind the first";
    EXPECT_TRUE(NoteContinue(showing_));
    EXPECT_EQ(Shown(), "xy");
}

// A stop with no continue after it: while the sender runs with the job in
// the foreground (a Ctrl-Z it ignores, an orphaned group, fg of a job that
// runs), the look shows what was held; while the sender is stopped it holds.
TEST_F(ShowingTest, StillRunningAfterAStop) {
    const pid_t stopped_sender = fork();
    ASSERT_GE(stopped_sender, 0);
    if (stopped_sender == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    ASSERT_TRUE(WaitStopped(stopped_sender));
    showing_.sender = stopped_sender;
    Stop();
    ShowOrHold(showing_, "held");
    EXPECT_FALSE(NoteStillRunning(showing_)) << "its sender is stopped";
    EXPECT_EQ(Shown(), "");
    showing_.sender = getpid();  // runs, and has no stop pending
    EXPECT_TRUE(NoteStillRunning(showing_));
    EXPECT_EQ(Shown(), "held");
    kill(stopped_sender, SIGKILL);
    waitpid(stopped_sender, nullptr, 0);
}

// The receiver's end while stopped: its last text waits for the continue,
// and the end with it.
TEST_F(ShowingTest, LastTextWaitsForTheContinue) {
    Stop();
    std::atomic<bool> done{false};
    std::atomic<pid_t> ender{0};
    std::thread last([&] {
        ender = static_cast<pid_t>(syscall(SYS_gettid));
        ShowAndWaitShown(showing_, "end");
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return ender != 0 && SleepingIn(ender) == SYS_futex; })) << "waiting";
    EXPECT_FALSE(done);
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(NoteContinue(showing_));
    last.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Shown(), "end");
}

}  // namespace
