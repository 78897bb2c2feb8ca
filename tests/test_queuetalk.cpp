// queuetalk: its record, and the program end to end on a terminal.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc_msq.h"
#include "namespace.h"
#include "procs.h"
#include "pty.h"
#include "queuetalk.h"
#include "raw_ipc.h"

namespace {

const std::string QUEUETALK = PROGRAM_DIR "/queuetalk";
constexpr const char* PROMPT = "[asdf]>";

// A record as its bytes on the queue: built by offset, not through the struct.
std::vector<unsigned char> RecordBytes(long type, int pid, const std::string& data, int status) {
    std::vector<unsigned char> bytes(280, 0);
    std::memcpy(bytes.data(), &type, 8);
    std::memcpy(bytes.data() + 8, &pid, 4);
    std::memcpy(bytes.data() + 12, data.data(), data.size());
    std::memcpy(bytes.data() + 272, &status, 4);
    return bytes;
}

std::vector<unsigned char> BytesOf(const MsgContent& msg) {
    const auto* p = reinterpret_cast<const unsigned char*>(&msg);
    return std::vector<unsigned char>(p, p + sizeof msg);
}

std::string Said(pid_t pid, const std::string& word) {
    return std::to_string(pid) + "'s say: " + word + "\n";
}

std::string Leave(pid_t pid) {
    return std::to_string(pid) + " is leave.\n";
}

// Lowers how many bytes the queue holds; its owner may.
bool SetQueueRoom(int msq_id, std::size_t bytes) {
    msqid_ds ds{};
    if (msgctl(msq_id, IPC_STAT, &ds) != 0) return false;
    ds.msg_qbytes = bytes;
    return msgctl(msq_id, IPC_SET, &ds) == 0;
}

// A fresh directory, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = testing::TempDir() + "queuetalk-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        EXPECT_FALSE(path.empty()) << "no temporary directory";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// How a run ended after its sender sent (or lost) the leave record: the
// receiver took it (the leave line) or found the queue gone ("end"), wrote
// "chiled end", and only then the sender wrote "parents end".
enum Ending { TOOK_LEAVE, QUEUE_GONE };

void ExpectEnding(Terminal& term, Ending ending) {
    const bool took_leave = ending == TOOK_LEAVE;
    const std::string screen = term.Screen();
    const std::string last = (took_leave ? Leave(term.Pid()) : "\nend\n") + "chiled end\nparents end\n";
    EXPECT_TRUE(screen.ends_with(last)) << "expected the run to end with\n" << last << "screen:\n" << screen;
    EXPECT_EQ(term.Count(" is leave.\n"), took_leave ? 1 : 0) << screen;
    EXPECT_EQ(term.Count("\nend\n") + term.Count(std::string(PROMPT) + "end\n"), took_leave ? 0 : 1) << screen;
    EXPECT_EQ(term.Count("chiled end\n"), 1) << screen;
    EXPECT_EQ(term.Count("parents end\n"), 1) << screen;
}

}  // namespace

TEST(MakeMsgTest, Layout) {
    char unterminated[300];
    std::memset(unterminated, 'u', sizeof unterminated);
    const std::string x300(300, 'x'), y259(259, 'y');
    const struct {
        const char* title;
        int type, pid;
        const char* data;
        int status;
        std::vector<unsigned char> expected;
    } cases[] = {
        {"a word", 1, 4242, "hello", 1, RecordBytes(1, 4242, "hello", 1)},
        {"the leave record", 1, 77, "exit", -1, RecordBytes(1, 77, "exit", -1)},
        {"an empty word", 1, 5, "", 1, RecordBytes(1, 5, "", 1)},
        {"a negative type is widened with its sign", -1, 5, "w", 1, RecordBytes(-1, 5, "w", 1)},
        {"259 characters fit", 1, 9, y259.c_str(), 1, RecordBytes(1, 9, y259, 1)},
        {"300 characters are cut to 259", 1, 9, x300.c_str(), 1, RecordBytes(1, 9, x300.substr(0, 259), 1)},
        {"an unterminated buffer is read no further than 259", 1, 9, unterminated, 1,
         RecordBytes(1, 9, std::string(259, 'u'), 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(BytesOf(MakeMsg(c.type, c.pid, c.data, c.status)), c.expected);
    }
}

namespace {

class QueuetalkTest : public IpcTest {};

// queuetalk on a terminal, its prompt shown and its receiver found waiting on the queue, so
// that a case may stop the receiver or count on where it is.
struct Queuetalk {
    Terminal term{QUEUETALK, {"queuetalk"}};
    pid_t receiver = -1;
    Queuetalk() {
        EXPECT_TRUE(term.WaitFor(PROMPT)) << term.Screen();
        receiver = WaitOnlyChild(term.Pid());
        EXPECT_GT(receiver, 0);
        EXPECT_TRUE(WaitBlockedInMsgrcv(receiver));
    }
    // Both processes have ended with status 0 and no queue is left.
    void ExpectAllEnded() {
        EXPECT_EQ(term.WaitExit(), 0);
        EXPECT_TRUE(term.WaitAllGone());
        EXPECT_EQ(CountIpcObjects(), 0u);
    }
};

}  // namespace

// One typed line, and the records it makes: the receiver is stopped while the
// sender reads the whole line, so the records wait on the queue to be counted
// and read, then the receiver prints them in order.
TEST_F(QueuetalkTest, OneLineMakesARecordPerWord) {
    const std::string a300(300, 'a');
    const struct {
        const char* title;
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"three words on one line", "one  two\tthree", {"one", "two", "three"}},
        {"a 300-character run is two words", a300, {a300.substr(0, 259), a300.substr(259)}},
        {"a capitalised Exit is a word", "Exit", {"Exit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            Queuetalk qt;
            const pid_t pid = qt.term.Pid();
            ASSERT_TRUE(StopProcess(qt.receiver));
            qt.term.TypeLine(c.line);
            EXPECT_TRUE(qt.term.WaitFor(PROMPT, 1 + static_cast<int>(c.words.size())))
                << "a prompt for every word, without waiting for input";
            const int msq_id = QueueId(MSQ_KEY);
            ASSERT_GE(msq_id, 0);
            std::vector<RawMessage> records = DrainQueue(msq_id);
            ASSERT_EQ(records.size(), c.words.size());
            for (std::size_t i = 0; i < records.size(); ++i) {
                const auto expected = RecordBytes(1, pid, c.words[i], 1);
                EXPECT_EQ(records[i].mtype, 1);
                EXPECT_EQ(records[i].body, std::vector<unsigned char>(expected.begin() + 8, expected.end()));
                ASSERT_TRUE(SendRaw(msq_id, records[i].mtype, records[i].body.data(), records[i].body.size()));
            }
            ContinueProcess(qt.receiver);
            std::string said;
            for (const auto& word : c.words) said += Said(pid, word);
            EXPECT_TRUE(qt.term.WaitFor(said)) << qt.term.Screen();
            EXPECT_TRUE(WaitBlockedInMsgrcv(qt.receiver));
            qt.term.TypeLine("exit");
            qt.ExpectAllEnded();
            EXPECT_EQ(qt.term.Count("'s say: "), static_cast<int>(c.words.size()));
        }();
    }
}

// The sender ends on "exit" or the end of input (Ctrl-D), at once or after words, some like
// exit: it sends the leave record, the receiver takes it and ends, and then the sender removes
// the queue and ends.
TEST_F(QueuetalkTest, EndsOnExitOrEndOfInput) {
    const struct {
        const char* title;
        std::vector<const char*> words_before;
        bool end_of_input;
    } cases[] = {
        {"exit as the first word", {}, false},
        {"exit after a word", {"hi"}, false},
        {"exit after words like it", {"hello", "Exit", "exits", "xexit", "EXIT"}, false},
        {"end of input at once", {}, true},
        {"end of input after a word", {"hi"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        Queuetalk qt;
        int prompts = 1;
        for (const char* word : c.words_before) {
            SCOPED_TRACE(word);
            qt.term.TypeLine(word);
            EXPECT_TRUE(qt.term.WaitFor(Said(qt.term.Pid(), word))) << qt.term.Screen();
            EXPECT_TRUE(qt.term.WaitFor(PROMPT, ++prompts));
            EXPECT_TRUE(WaitBlockedInMsgrcv(qt.receiver)) << "the receiver waits again: a word is no leave record";
        }
        if (c.end_of_input)
            qt.term.EndOfInput();
        else
            qt.term.TypeLine("exit");
        EXPECT_TRUE(qt.term.WaitFor("parents end\n")) << qt.term.Screen();
        qt.ExpectAllEnded();
        ExpectEnding(qt.term, TOOK_LEAVE);
        EXPECT_EQ(qt.term.Count(PROMPT), prompts) << "no prompt after the end";
        EXPECT_EQ(qt.term.Count("'s say: exit\n"), 0);
    }
}

// The receiver's endings: a waiting one is handed the leave record at the send; a stopped one
// takes it when it goes on, the sender waiting for it (wait4) before it removes the queue. A
// leave record the full queue refused never comes: the queue goes, the receiver finds it gone.
TEST_F(QueuetalkTest, ReceiverEndings) {
    const struct {
        const char* title;
        bool stopped;  // the receiver is stopped while the sender leaves
        bool full;     // the queue has room for one record, and "hi" takes it
        Ending ending;
    } cases[] = {
        {"a waiting receiver", false, false, TOOK_LEAVE},
        {"a stopped receiver", true, false, TOOK_LEAVE},
        {"a stopped receiver and a full queue", true, true, QUEUE_GONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            Queuetalk qt;
            const pid_t pid = qt.term.Pid();
            if (c.stopped) {
                ASSERT_TRUE(StopProcess(qt.receiver));
            }
            if (c.full) {
                ASSERT_TRUE(SetQueueRoom(QueueId(MSQ_KEY), MSQ_BODY_SIZE));
                qt.term.TypeLine("hi");
                ASSERT_TRUE(qt.term.WaitFor(PROMPT, 2));
            }
            qt.term.TypeLine("exit");
            if (c.stopped) {
                EXPECT_TRUE(WaitUntil([&] { return SleepingIn(pid) == SYS_wait4; }))
                    << "the sender waits for its receiver";
                if (c.full) {
                    EXPECT_EQ(QueueId(MSQ_KEY), -1) << "the sender removed the queue that its leave record missed";
                } else {
                    EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 1u) << "the leave record waits for the receiver";
                }
                EXPECT_EQ(qt.term.Count("parents end\n"), 0);
                ContinueProcess(qt.receiver);
            }
            qt.ExpectAllEnded();
            ExpectEnding(qt.term, c.ending);
            EXPECT_EQ(qt.term.Count("'s say: "), 0) << "no word was typed for the receiver to show";
        }();
    }
}

// With no child (the fork failed) the sender does not wait: "exit" sends the
// leave record, nobody takes it, and the sender removes the queue and ends.
TEST_F(QueuetalkTest, WithoutAChild) {
    Terminal term(QUEUETALK, {"queuetalk"}, ForkFails());
    EXPECT_TRUE(term.WaitFor(PROMPT)) << term.Screen();
    term.TypeLine("hi");
    EXPECT_TRUE(term.WaitFor(PROMPT, 2)) << term.Screen();
    EXPECT_EQ(QueueCount(QueueId(MSQ_KEY)), 1u) << "nobody takes the word";
    term.TypeLine("exit");
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_TRUE(term.WaitAllGone());
    EXPECT_EQ(term.Screen(), std::string(PROMPT) + "hi\n" + PROMPT + "exit\nparents end\n");
    EXPECT_EQ(CountIpcObjects(), 0u);
}

// Records that an interrupted run left on the queue are printed first, under
// the new parent's id; a leftover leave record ends the new receiver at once,
// and the sender still runs until exit.
TEST_F(QueuetalkTest, RecordsLeftByAnEarlierRun) {
    constexpr int OLD_PID = 4242;
    const struct {
        const char* title;
        std::vector<std::pair<std::string, int>> left;  // data, status
        bool receiver_ends;
    } cases[] = {
        {"words", {{"old1", 1}, {"old2", 7}}, false},
        {"words and a leave record", {{"old1", 1}, {"exit", -1}, {"after", 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const CaseNamespace case_namespace;
        [&] {  // an ASSERT ends this row only
            const int msq_id = MakeQueue(MSQ_KEY);
            ASSERT_GE(msq_id, 0);
            for (const auto& [data, status] : c.left) {
                const auto bytes = RecordBytes(1, OLD_PID, data, status);
                ASSERT_TRUE(SendRaw(msq_id, 1, bytes.data() + 8, 272));
            }
            Terminal term(QUEUETALK, {"queuetalk"});
            const pid_t pid = term.Pid();
            EXPECT_TRUE(term.WaitFor(Said(pid, "old1"))) << term.Screen();
            if (c.receiver_ends) {
                EXPECT_TRUE(term.WaitFor(Leave(pid) + "chiled end\n")) << term.Screen();
                EXPECT_EQ(QueueCount(msq_id), 1u) << "the record after the leave record stays";
                term.TypeLine("late");
                term.TypeLine("exit");
                EXPECT_TRUE(term.WaitFor("parents end\n"));
                EXPECT_EQ(term.Count("'s say: late"), 0) << "nobody receives any more";
            } else {
                EXPECT_TRUE(term.WaitFor(Said(pid, "old2")));
                EXPECT_TRUE(WaitBlockedInMsgrcv(WaitOnlyChild(pid)));
                term.TypeLine("new");
                EXPECT_TRUE(term.WaitFor(Said(pid, "new")));
                term.TypeLine("exit");
            }
            EXPECT_EQ(term.WaitExit(), 0);
            EXPECT_TRUE(term.WaitAllGone());
            EXPECT_EQ(term.Count(std::to_string(OLD_PID)), 0) << "the record's pid is never printed";
            EXPECT_EQ(CountIpcObjects(), 0u);
        }();
    }
}

// Standard input from a file or a pipe, all there before the start: the sender sends every
// word and the leave record at once, yet the receiver shows every word before the queue goes.
// Twenty runs of each: a race between the two would show in some runs only.
TEST_F(QueuetalkTest, InputNotATerminal) {
    constexpr std::string_view INPUT = "one two exit\n";
    TempDir dir;
    const std::string file = dir.path + "/input", fifo = dir.path + "/pipe";
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, INPUT.data(), INPUT.size()), static_cast<ssize_t>(INPUT.size()));
        close(fd);
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool through_pipe : {false, true}) {
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(std::string(through_pipe ? "a pipe" : "a file") + ", run " + std::to_string(run));
            const CaseNamespace case_namespace;
            // The test holds the pipe open, with the input in it, until the
            // program has opened it: it then reads the input and its end.
            const int pipe_fd = through_pipe ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
            if (through_pipe) {
                ASSERT_GE(pipe_fd, 0);
                ASSERT_EQ(write(pipe_fd, INPUT.data(), INPUT.size()), static_cast<ssize_t>(INPUT.size()));
            }
            TerminalOptions options;
            options.stdin_file = through_pipe ? fifo : file;
            Terminal term(QUEUETALK, {"queuetalk"}, options);
            EXPECT_TRUE(term.WaitFor(PROMPT)) << term.Screen();
            if (pipe_fd >= 0) close(pipe_fd);
            EXPECT_EQ(term.WaitExit(), 0);
            EXPECT_TRUE(term.WaitAllGone()) << term.Screen();
            const std::string screen = term.Screen();
            const auto one = screen.find(Said(term.Pid(), "one")), two = screen.find(Said(term.Pid(), "two"));
            EXPECT_NE(one, std::string::npos) << screen;
            EXPECT_NE(two, std::string::npos) << screen;
            EXPECT_LT(one, two) << screen;
            EXPECT_EQ(term.Count("'s say: "), 2) << screen;
            EXPECT_EQ(term.Count(PROMPT), 3) << screen;
            ExpectEnding(term, TOOK_LEAVE);
            EXPECT_EQ(CountIpcObjects(), 0u);
        }
    }
}

// The interrupt key ends both processes; the queue stays, with what nobody
// took, for the next run.
TEST_F(QueuetalkTest, InterruptLeavesTheQueue) {
    Queuetalk qt;
    ASSERT_TRUE(StopProcess(qt.receiver));
    qt.term.TypeLine("pending");
    EXPECT_TRUE(qt.term.WaitFor(PROMPT, 2));
    qt.term.Interrupt();
    EXPECT_EQ(qt.term.WaitExit(), 128 + SIGINT);
    kill(qt.receiver, SIGCONT);
    EXPECT_TRUE(qt.term.WaitAllGone());
    const int msq_id = QueueId(MSQ_KEY);
    ASSERT_GE(msq_id, 0);
    EXPECT_EQ(QueueMode(msq_id), 0600);
    EXPECT_EQ(QueueCount(msq_id), 1u);
    EXPECT_EQ(qt.term.Count("\nend\n"), 0);
    RemoveQueue(msq_id);
}
