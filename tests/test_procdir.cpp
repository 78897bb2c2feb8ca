// The process directory module against the raw segment.

#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chat_records.h"
#include "field.h"
#include "ipc_msq.h"
#include "namespace.h"
#include "procdir.h"
#include "procs.h"
#include "raw_ipc.h"
#include "syscall_fault.h"

namespace {

// The test's pause points (pause_point.h): at the point named, the action of
// the one PauseAction in force runs, the first time only, so that what it
// calls passes the point by; reached counts every time.
struct PauseAction;
PauseAction* pause_action = nullptr;

struct PauseAction {
    std::string point;
    std::function<void()> action;
    int reached = 0;
    PauseAction(std::string at, std::function<void()> run) : point(std::move(at)), action(std::move(run)) {
        pause_action = this;
    }
    ~PauseAction() { pause_action = nullptr; }
    PauseAction(const PauseAction&) = delete;
    PauseAction& operator=(const PauseAction&) = delete;
};

// A hook that sees every point, for a test whose processes meet at several.
std::function<void(const std::string&)>* pause_every = nullptr;

}  // namespace

extern "C" void chat_pause_point(const char* name) {
    if (pause_every != nullptr) (*pause_every)(name);
    if (pause_action == nullptr || pause_action->point != name) return;
    if (pause_action->reached++ == 0) pause_action->action();
}

namespace {

// Overwrites the directory from its first byte with the whole structure, so callers start from
// ReadDirectory and change only the fields they need. Writing a structure built from nothing would
// lose the server_pid and msq_id that ShmInit stored.
void WriteDir(const ProcessDir& dir) {
    WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
}

// The length is bounded by the field, because a slot written raw may fill p_name without a
// terminating zero, and building the string from the bare pointer would then read on past it.
std::string Name(const ProcessInfo& slot) {
    return std::string(slot.p_name, strnlen(slot.p_name, sizeof slot.p_name));
}

// Both conditions are needed: p_id is also -1 while a client is still writing its name, and such a
// slot is not free.
bool IsFree(const ProcessInfo& slot) {
    return slot.p_id == -1 && slot.p_name[0] == '\0';
}

int OwnAttachments() {
    return AttachmentsOf(getpid());
}

// What PrintProcessStatus writes to standard output.
std::string PrintedStatus() {
    // Text already buffered in stdout has to go to the real output now, or it would land in the
    // file and be taken for part of the status.
    std::fflush(stdout);
    char path[] = "/tmp/procdir-print-XXXXXX";
    const int file = mkstemp(path);
    // dup2 closes what STDOUT_FILENO referred to, so this duplicate is the only way back to the
    // real output afterwards.
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    PrintProcessStatus();
    // This flush must come before the descriptor is restored. The status may still sit in the
    // stdio buffer, and it would otherwise go to the real output and leave the file empty.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    // Opening by path gives a new file offset at the start, whereas the mkstemp descriptor stands
    // at the end of what was written. The unlink has to wait until this open is done.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

// The directories of these tests name the test process as their server: a
// client registers only where the server runs.
class ProcDirTest : public IpcTest {
protected:
    // The attachment check comes first, while the segment is still there to be looked at. The
    // results of both drops are ignored, since a test may well have left no directory or no queue.
    void TearDown() override {
        EXPECT_EQ(OwnAttachments(), 0) << "an operation left the segment attached";
        ShmDrop();
        MsqDrop();
        IpcTest::TearDown();
    }
};

}  // namespace

TEST_F(ProcDirTest, InitBuildsTheDirectory) {
    ASSERT_EQ(ShmIsExist(), 0);
    const int shm_id = ShmInit(4321);
    ASSERT_GE(shm_id, 0);
    EXPECT_EQ(shm_id, GetShmID());
    EXPECT_EQ(ShmIsExist(), 1);
    EXPECT_EQ(SegmentSize(shm_id), 41u);
    EXPECT_EQ(SegmentMode(shm_id), 0600);
    const auto bytes = ReadSegment(shm_id);
    ASSERT_EQ(bytes.size(), 41u);
    // Index 40 is the last of the 41 bytes. It belongs to the required size: a segment of 40 bytes
    // does not count as a directory.
    EXPECT_EQ(bytes[40], 0);
    const ProcessDir dir = ReadDirectory();
    EXPECT_EQ(dir.server_pid, 4321);
    EXPECT_EQ(dir.msq_id, QueueId(MSQ_KEY));
    EXPECT_GE(dir.msq_id, 0);
    EXPECT_EQ(QueueMode(dir.msq_id), 0600);
    EXPECT_TRUE(IsFree(dir.proc1));
    EXPECT_TRUE(IsFree(dir.proc2));
    EXPECT_EQ(SelectMsqId(), dir.msq_id);
}

TEST_F(ProcDirTest, InitRefusesAnExistingDirectoryAndCreatesNoQueue) {
    ASSERT_GE(ShmInit(1), 0);
    ASSERT_EQ(MsqDrop(), 0);
    const auto before = ReadSegment(GetShmID());
    errno = 0;
    EXPECT_EQ(ShmInit(2), -1);
    EXPECT_EQ(errno, EEXIST) << "the creation is exclusive, and says that one exists";
    EXPECT_EQ(ReadSegment(GetShmID()), before);
    EXPECT_EQ(QueueId(MSQ_KEY), -1);
}

// The directory names its server last: held at the point before, a
// directory that another process finds is whole but for server_pid (0), and
// names its creator as the segment's.
TEST_F(ProcDirTest, InitNamesTheServerLast) {
    ProcessDir at_stop{};
    int creator = -1;
    PauseAction pause{"directory-filled", [&] {
        at_stop = ReadDirectory();
        creator = ShmCreatorPID(GetShmID());
    }};
    const int shm_id = ShmInit(4321);
    ASSERT_GE(shm_id, 0);
    EXPECT_EQ(pause.reached, 1);
    EXPECT_EQ(at_stop.server_pid, 0);
    EXPECT_EQ(at_stop.msq_id, QueueId(MSQ_KEY));
    EXPECT_TRUE(IsFree(at_stop.proc1));
    EXPECT_TRUE(IsFree(at_stop.proc2));
    EXPECT_EQ(creator, getpid());
    EXPECT_EQ(ReadDirectory().server_pid, 4321);
    EXPECT_EQ(ShmCreatorPID(-1), -1);
    EXPECT_EQ(ShmDropId(shm_id), 1);
    EXPECT_EQ(ShmDropId(shm_id), 0) << "gone already";
    EXPECT_EQ(ShmIsExist(), 0);
}

TEST_F(ProcDirTest, InitWithoutQueueStoresMinusOne) {
    // msgmni limits the number of message queues, so at 0 the queue cannot be created while the
    // segment still can. ShmInit then succeeds, with -1 stored in place of a queue id.
    REQUIRE_SETUP(SetIpcSysctl("kernel/msgmni", "0"));
    const int shm_id = ShmInit(7);
    ASSERT_GE(shm_id, 0);
    EXPECT_EQ(ReadDirectory().msq_id, -1);
    EXPECT_EQ(SelectMsqId(), -1);
}

TEST_F(ProcDirTest, InitFailsWhenNoSegmentCanBeMade) {
    // shmmni is the matching limit for shared memory segments. ShmInit has to fail as a whole
    // here, without leaving a queue that no directory refers to.
    REQUIRE_SETUP(SetIpcSysctl("kernel/shmmni", "0"));
    EXPECT_EQ(ShmInit(7), -1);
    EXPECT_EQ(ShmIsExist(), 0);
    EXPECT_EQ(QueueId(MSQ_KEY), -1) << "no queue without a directory";
}

TEST_F(ProcDirTest, InitLeavesNoSegmentWhenTheAttachFails) {
    // The failing shmat is confined to a forked child, which shares the IPC namespace, so the
    // parent can inspect what was left behind. The exit status tells the outcomes apart: 0 for the
    // expected -1, 1 for another result, 2 when the fault could not be set up. _exit keeps the
    // child from running the parent's exit handlers or flushing its copied buffers.
    const pid_t child = fork();
    if (child == 0) {
        if (!FailSyscalls({SYS_shmat}, ENOMEM)) _exit(2);
        _exit(ShmInit(1) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "ShmInit gives -1";
    EXPECT_EQ(ShmIsExist(), 0) << "no zero-filled directory is left";
    EXPECT_EQ(CountIpcObjects(), 0u);
}

TEST_F(ProcDirTest, DropResults) {
    // Finding nothing to drop is reported as 0 and not as an error; 1 means that a directory was
    // removed. The last call checks that a second drop is back to 0.
    EXPECT_EQ(ShmDrop(), 0);
    ASSERT_GE(ShmInit(1), 0);
    EXPECT_EQ(ShmDrop(), 1);
    EXPECT_EQ(ShmIsExist(), 0);
    EXPECT_EQ(GetShmID(), -1);
    EXPECT_EQ(ShmDrop(), 0);
}

TEST_F(ProcDirTest, DropTakesTheKeyAwayWhileStillAttached) {
    ASSERT_GE(ShmInit(1), 0);
    // Linux keeps a removed segment alive until its last detach, but it frees the key at once.
    // Holding this attachment shows that ShmInit can make a new directory under the same key while
    // the old memory still exists.
    void* held = shmat(GetShmID(), nullptr, 0);
    ASSERT_NE(held, reinterpret_cast<void*>(-1));
    EXPECT_EQ(ShmDrop(), 1);
    EXPECT_EQ(ShmIsExist(), 0);
    EXPECT_GE(ShmInit(2), 0) << "a fresh directory while the old one is attached";
    // Without this detach TearDown would count one attachment and fail; it also lets the kernel
    // destroy the old segment.
    shmdt(held);
}

TEST_F(ProcDirTest, NoDirectory) {
    EXPECT_EQ(SelectMsqId(), -1);
    EXPECT_EQ(GetShmID(), -1);
    EXPECT_EQ(InsertProcessStatus(10, "alice"), -1);
    EXPECT_EQ(RemoveProcessStatus(10), -1);
    EXPECT_EQ(SelectProcessPID("server"), -1);
    ClientSlots slots{};
    EXPECT_EQ(SelectSlots(slots), -1);
    EXPECT_EQ(ShmSetQueueIn(GetShmID(), -1, 10), -1);
    EXPECT_EQ(ShmSetServerIn(GetShmID(), -1, 10), -1);
    EXPECT_EQ(SelectMsqIdIn(GetShmID()), -1);
    EXPECT_EQ(FreeDeadSlotsIn(GetShmID()), -1);
    EXPECT_EQ(ShmIsOwnIn(GetShmID()), -1);
    EXPECT_EQ(FieldView(SelectOtherSender("alice").name), "UNKNOWN");
    EXPECT_EQ(PrintedStatus(), "There are no running processes.\n");
    EXPECT_EQ(ShmIsExist(), 0) << "nothing created a directory";
}

// A directory that names no server that runs (its server gone, or still
// being made) takes no client: InsertProcessStatus gives -1, RegisterClient
// -2, and neither claims a slot.
TEST_F(ProcDirTest, NoLiveServerTakesNoClient) {
    for (const int server : {static_cast<int>(ReapedPid()), 0}) {
        SCOPED_TRACE(server);
        ASSERT_GE(ShmInit(server), 0);
        EXPECT_EQ(InsertProcessStatus(getpid(), "alice"), -1);
        EXPECT_EQ(RegisterClient(getpid(), "alice", 0), -2);
        const ProcessDir dir = ReadDirectory();
        EXPECT_EQ(dir.proc1.p_id, -1);
        EXPECT_EQ(dir.proc2.p_id, -1);
        ASSERT_EQ(ShmSetServerIn(GetShmID(), server, getpid()), 1);
        EXPECT_EQ(InsertProcessStatus(getpid(), "alice"), 1) << "served, the chat takes the client";
        ASSERT_EQ(ShmDrop(), 1);
    }
}

TEST_F(ProcDirTest, SegmentTooSmallCountsAsNoDirectory) {
    // 40 is one byte short of the size ShmInit makes. Memory is mapped in whole pages, so reading
    // beyond the 40 bytes would not fault; the module has to compare the segment's recorded size
    // to notice.
    for (std::size_t size : {40u, 8u}) {
        SCOPED_TRACE(size);
        [&] {  // an ASSERT ends this row only
            const int small = MakeSegment(SHM_KEY, size);
            ASSERT_GE(small, 0);
            EXPECT_EQ(ShmIsExist(), 0) << size;
            EXPECT_EQ(GetShmID(), -1) << size;
            EXPECT_EQ(SelectMsqId(), -1) << size;
            EXPECT_EQ(InsertProcessStatus(10, "alice"), -1) << size;
            // The key is occupied although ShmIsExist gives 0, so creation must still be refused,
            // and again without making a queue.
            EXPECT_EQ(ShmInit(1), -1) << size;
            EXPECT_EQ(QueueId(MSQ_KEY), -1) << size;
            EXPECT_EQ(SegmentSize(small), size) << "the small segment was left as it was";
            // Frees the key, so that the next row can make a segment of its own size under it.
            shmctl(small, IPC_RMID, nullptr);
        }();
    }
}

TEST_F(ProcDirTest, QueueIdZeroIsAnId) {
    ASSERT_GE(ShmInit(1), 0);
    ProcessDir dir = ReadDirectory();
    // 0 is a valid System V queue id, so only -1 may stand for no queue. A check such as id > 0
    // would wrongly reject the first row.
    for (int id : {0, 5, -1}) {
        dir.msq_id = id;
        WriteDir(dir);
        EXPECT_EQ(SelectMsqId(), id);
    }
}

TEST(ProcessInfoFactoryTest, BuildsSlots) {
    const struct {
        int pid;
        const char* name;
        const char* stored;
    } cases[] = {
        {-1, "", ""},
        {42, "alice", "alice"},
        {42, "abcdefghij", "abcdefghij"},           // ten characters fit
        {42, "abcdefghijk", "abcdefghij"},          // longer names are cut
        {42, "abcdefghijklmnopqrstuvwxyz", "abcdefghij"},
    };
    for (const auto& c : cases) {
        const ProcessInfo info = ProcessInfoFactory(c.pid, c.name);
        EXPECT_EQ(info.p_id, c.pid) << c.name;
        EXPECT_STREQ(info.p_name, c.stored) << c.name;
        // Index 10 is the place after the ten characters that fit. It has to be zero for the
        // 26-letter name as well, or EXPECT_STREQ and other readers would run past the field.
        EXPECT_EQ(info.p_name[10], '\0') << c.name;
    }
}

// Registration: a sequence of operations on a fresh directory and what each
// gives, then the slots they leave.
struct Step {
    enum { INSERT, REMOVE } op;
    int pid;
    // Used by INSERT only; the REMOVE steps leave it empty, since removal goes by pid.
    const char* name;
    // 1 when a slot was taken or freed. An insert gives 0 for a name already held, or for an empty
    // name while a slot is free, and -1 when both slots are taken by other names. A removal gives
    // -1 for an unknown pid.
    int result;
};
struct RegistrationCase {
    const char* title;
    std::vector<Step> steps;
    // The final state of the slots; a pid of -1 with an empty name stands for a free one.
    int slot1_pid;
    const char* slot1_name;
    int slot2_pid;
    const char* slot2_name;
};

// googletest finds this overload through the namespace of its argument and prints the title in
// failure messages, where it would otherwise dump the bytes of the structure.
void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.title;
}

class RegistrationTest : public ProcDirTest, public testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, Slots) {
    const RegistrationCase& c = GetParam();
    ASSERT_GE(ShmInit(getpid()), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const int result = s.op == Step::INSERT ? InsertProcessStatus(s.pid, s.name) : RemoveProcessStatus(s.pid);
        EXPECT_EQ(result, s.result) << "step " << i;
        EXPECT_EQ(OwnAttachments(), 0) << "step " << i;
    }
    const ProcessDir dir = ReadDirectory();
    EXPECT_EQ(dir.proc1.p_id, c.slot1_pid);
    EXPECT_EQ(Name(dir.proc1), c.slot1_name);
    EXPECT_EQ(dir.proc2.p_id, c.slot2_pid);
    EXPECT_EQ(Name(dir.proc2), c.slot2_name);
    EXPECT_EQ(dir.server_pid, getpid());
    EXPECT_EQ(dir.msq_id, QueueId(MSQ_KEY));
}

using S = Step;
// An insert has to look for the name in both slots before it takes a free one. With bob in slot 2
// and slot 1 just freed, a second bob gets 0 and slot 1 stays free; taking the first free slot at
// once would register him twice. Names are cut before they are compared: "abcdefghijXX" is stored
// as "abcdefghij", so "abcdefghijYY" counts as the same name and gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationTest,
    testing::Values(
        RegistrationCase{"two then a third",
                         {{S::INSERT, 10, "alice", 1}, {S::INSERT, 20, "bob", 1}, {S::INSERT, 30, "carol", -1}},
                         10, "alice", 20, "bob"},
        RegistrationCase{"name in slot 2 while slot 1 is free",
                         {{S::INSERT, 10, "alice", 1}, {S::INSERT, 20, "bob", 1}, {S::REMOVE, 10, "", 1},
                          {S::INSERT, 30, "bob", 0}},
                         -1, "", 20, "bob"},
        RegistrationCase{"same name twice", {{S::INSERT, 10, "alice", 1}, {S::INSERT, 11, "alice", 0}},
                         10, "alice", -1, ""},
        RegistrationCase{"names compare exactly", {{S::INSERT, 10, "alice", 1}, {S::INSERT, 11, "Alice", 1}},
                         10, "alice", 11, "Alice"},
        RegistrationCase{"empty name with a free slot", {{S::INSERT, 10, "", 0}}, -1, "", -1, ""},
        RegistrationCase{"empty name when both are taken",
                         {{S::INSERT, 10, "a", 1}, {S::INSERT, 20, "b", 1}, {S::INSERT, 30, "", -1}},
                         10, "a", 20, "b"},
        RegistrationCase{"slot 1 is taken again first",
                         {{S::INSERT, 10, "alice", 1}, {S::INSERT, 20, "bob", 1}, {S::REMOVE, 10, "", 1},
                          {S::INSERT, 30, "carol", 1}},
                         30, "carol", 20, "bob"},
        RegistrationCase{"remove an unknown pid", {{S::INSERT, 10, "alice", 1}, {S::REMOVE, 77, "", -1}},
                         10, "alice", -1, ""},
        RegistrationCase{"remove frees only the first match",
                         {{S::INSERT, 10, "alice", 1}, {S::INSERT, 10, "bob", 1}, {S::REMOVE, 10, "", 1}},
                         -1, "", 10, "bob"},
        RegistrationCase{"long names are compared as stored",
                         {{S::INSERT, 10, "abcdefghijXX", 1}, {S::INSERT, 20, "abcdefghijYY", 0},
                          {S::INSERT, 30, "abcdefghij", 0}},
                         10, "abcdefghij", -1, ""}),
    [](const testing::TestParamInfo<RegistrationCase>& info) {
        // googletest accepts only letters, digits and underscores in a test name, so "two then a
        // third" becomes "two_then_a_third". Titles must stay distinct after this replacement,
        // because duplicate names are rejected.
        std::string name = info.param.title;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Lookups on a directory whose slots are written raw.
struct LookupCase {
    ProcessInfo slot1;
    ProcessInfo slot2;
    const char* asked;
    int pid;            // SelectProcessPID(asked)
    const char* other;  // SelectOtherSender(asked)

};

TEST_F(ProcDirTest, Lookups) {
    const ProcessInfo none = ProcessInfoFactory(-1, "");
    const ProcessInfo alice = ProcessInfoFactory(10, "alice");
    const ProcessInfo bob = ProcessInfoFactory(20, "bob");
    const ProcessInfo server = ProcessInfoFactory(30, "server");
    ProcessInfo unterminated = ProcessInfoFactory(40, "");
    std::memset(unterminated.p_name, 'z', sizeof unterminated.p_name);
    unterminated.alignment = 'q';
    const ProcessInfo ten = ProcessInfoFactory(50, "abcdefghij");
    const LookupCase cases[] = {
        {alice, bob, "alice", 10, "bob"},
        {alice, bob, "bob", 20, "alice"},
        {alice, bob, "carol", -1, "UNKNOWN"},
        {alice, none, "alice", 10, ""},
        {none, bob, "bob", 20, ""},
        {alice, bob, "server", getpid(), "UNKNOWN"},
        {server, bob, "server", getpid(), "bob"},  // a client named "server" is not found by name
        {alice, unterminated, "alice", 10, "zzzzzzzzzzz"},  // read within the field, never past it
        {unterminated, bob, "zzzzzzzzzzz", -1, "UNKNOWN"},
        {ten, bob, "abcdefghijk", 50, "bob"},  // cut to ten for a lookup by name
    };
    ASSERT_GE(ShmInit(getpid()), 0);
    for (const auto& c : cases) {
        ProcessDir dir = ReadDirectory();
        dir.proc1 = c.slot1;
        dir.proc2 = c.slot2;
        WriteDir(dir);
        EXPECT_EQ(SelectProcessPID(c.asked), c.pid) << c.asked;
        EXPECT_EQ(FieldView(SelectOtherSender(c.asked).name), c.other) << c.asked;
        // Both slots as they are, names within their field.
        ClientSlots slots{};
        ASSERT_EQ(SelectSlots(slots), 1);
        EXPECT_EQ(slots.pid[0], c.slot1.p_id);
        EXPECT_EQ(slots.pid[1], c.slot2.p_id);
        EXPECT_EQ(FieldView(slots.name[0].name), Name(c.slot1));
        EXPECT_EQ(FieldView(slots.name[1].name), Name(c.slot2));
        EXPECT_EQ(OwnAttachments(), 0);
    }
}

TEST_F(ProcDirTest, PrintStatus) {
    ASSERT_GE(ShmInit(getpid()), 0);
    const std::string server_line = "chatting server process pid = \"" + std::to_string(getpid()) + "\" is running.\n";
    EXPECT_EQ(PrintedStatus(), server_line);
    ASSERT_EQ(InsertProcessStatus(10, "alice"), 1);
    ASSERT_EQ(InsertProcessStatus(20, "bob"), 1);
    EXPECT_EQ(PrintedStatus(),
              server_line +
              "chatting client process 1 pid = \"10\" is running.\n"
              "chatting client process 2 pid = \"20\" is running.\n");
    ASSERT_EQ(RemoveProcessStatus(10), 1);
    EXPECT_EQ(PrintedStatus(),
              server_line +
              "chatting client process 2 pid = \"20\" is running.\n");
    EXPECT_EQ(OwnAttachments(), 0);
}

// FreeDeadSlots on slots written raw: which it frees and which it leaves as
// they were, byte for byte.
namespace {

// A child process for as long as the test needs it, killed and reaped at the
// end. running: it waits for a signal; otherwise it ends at once and is left
// unreaped, a zombie, until the end.
struct Child {
    pid_t pid;
    // The fork happens in the initializer, so both processes run the body. The child never leaves
    // it: it either pauses until it is killed or exits at once, and so cannot go on to run the
    // test a second time.
    explicit Child(bool running) : pid(fork()) {
        if (pid == 0) {
            if (running)
                for (;;) pause();
            _exit(0);
        }
    }
    ~Child() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the caller is
        // permitted to signal.
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // A copy would kill and reap the same pid a second time, when the number might already belong
    // to another process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

enum Occupant {
    FREE,        // p_id -1, no name
    DEAD,        // a child that ended and was reaped
    OWN,         // the test's own pid
    RUNNING,     // a child that runs
    ZOMBIE,      // a child that ended and is not reaped yet
    FOREIGN,     // another account's process, which the freer may not signal (EPERM)
    CLAIMED,     // a running child's pid, its name not written yet
    STRAY_NAME,  // p_id -1 with a name left by a stray writer
    ZERO,        // p_id 0, as a directory still being made reads
    MARK_LIVE,   // the mark of a freer that runs
    MARK_DEAD,   // the mark of a freer that is gone
};

struct FreeDeadCase {
    const char* title;
    Occupant slot1, slot2;
    int freed;           // FreeDeadSlots()
    bool free1, free2;   // the slot is freed; otherwise it is left as it was
};

constexpr uid_t NOBODY = 65534;

// FreeDeadSlots in a child that runs as user nobody, the directory opened to it (mode 0666)
// for the while: its result, or -100 when the child could not become nobody.
int FreeDeadSlotsAsNobody() {
    const int shm_id = GetShmID();
    shmid_ds info{};
    if (shmctl(shm_id, IPC_STAT, &info) != 0) return -100;
    const unsigned short mode = info.shm_perm.mode;
    info.shm_perm.mode = 0666;
    if (shmctl(shm_id, IPC_SET, &info) != 0) return -100;
    const pid_t freer = fork();
    if (freer == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(100);
        _exit(FreeDeadSlots() + 1);
    }
    int status = -1;
    const bool ended = waitpid(freer, &status, 0) == freer && WIFEXITED(status) && WEXITSTATUS(status) != 100;
    info.shm_perm.mode = mode;
    shmctl(shm_id, IPC_SET, &info);
    return ended ? WEXITSTATUS(status) - 1 : -100;
}

}  // namespace

TEST_F(ProcDirTest, FreeDeadSlots) {
    const Child running(true);
    const Child zombie(false);
    ASSERT_GT(running.pid, 0);
    ASSERT_GT(zombie.pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(zombie.pid) == 'Z'; }));
    const pid_t dead = ReapedPid();
    ASSERT_GT(dead, 0);
    ASSERT_EQ(kill(dead, 0), -1) << "the reaped child's pid names no process";
    ASSERT_EQ(errno, ESRCH);
    const pid_t dead_freer = ReapedPid();
    ASSERT_GT(dead_freer, 0);
    // Another account's process: for an ordinary account pid 1, root's. Root may signal
    // anyone, so there the freer of that row runs as user nobody (as the account may where
    // nobody is mapped), and the process is the running child, root's.
    const bool freer_is_nobody = UserIsMapped(NOBODY);
    if (!freer_is_nobody) {
        ASSERT_EQ(kill(1, 0), -1);
        ASSERT_EQ(errno, EPERM) << "pid 1 is another account's";
    }

    const auto slot = [&](Occupant who, const char* name) {
        switch (who) {
            case FREE: return ProcessInfoFactory(-1, "");
            case DEAD: return ProcessInfoFactory(dead, name);
            case OWN: return ProcessInfoFactory(getpid(), name);
            case RUNNING: return ProcessInfoFactory(running.pid, name);
            case ZOMBIE: return ProcessInfoFactory(zombie.pid, name);
            case FOREIGN: return ProcessInfoFactory(freer_is_nobody ? running.pid : 1, name);
            case CLAIMED: return ProcessInfoFactory(running.pid, "");
            case STRAY_NAME: return ProcessInfoFactory(-1, "car");
            case ZERO: return ProcessInfoFactory(0, name);
            case MARK_LIVE: return ProcessInfoFactory(FreerMark(running.pid), name);
            case MARK_DEAD: return ProcessInfoFactory(FreerMark(dead_freer), name);
        }
        return ProcessInfoFactory(-1, "");
    };
    const FreeDeadCase cases[] = {
        {"a dead client in slot 1", DEAD, FREE, 1, true, false},
        {"dead clients in both slots", DEAD, DEAD, 2, true, true},
        {"the caller's own pid is alive", OWN, DEAD, 1, false, true},
        {"a running child is alive", DEAD, RUNNING, 1, true, false},
        {"a zombie, not yet reaped, is gone", ZOMBIE, RUNNING, 1, true, false},
        {"another account's process (EPERM) is gone", FOREIGN, FREE, 1, true, false},
        {"a slot claimed and not yet named is its client's", CLAIMED, DEAD, 1, false, true},
        {"a free slot with a stray name is left alone", STRAY_NAME, DEAD, 1, false, true},
        {"p_id 0 is left alone", ZERO, DEAD, 1, false, true},
        {"a freer that runs finishes its own mark", MARK_LIVE, FREE, 0, false, false},
        {"the mark of a freer that is gone is finished", MARK_DEAD, RUNNING, 1, true, false},
        {"no slot taken", FREE, FREE, 0, false, false},
    };
    ASSERT_GE(ShmInit(getpid()), 0);
    const ProcessInfo freed = ProcessInfoFactory(-1, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ProcessDir dir = ReadDirectory();
        dir.proc1 = slot(c.slot1, "alice");
        dir.proc2 = slot(c.slot2, "bob");
        WriteDir(dir);
        const bool foreign = c.slot1 == FOREIGN || c.slot2 == FOREIGN;
        EXPECT_EQ(foreign && freer_is_nobody ? FreeDeadSlotsAsNobody() : FreeDeadSlots(), c.freed);
        const ProcessDir after = ReadDirectory();
        const ProcessInfo& want1 = c.free1 ? freed : dir.proc1;
        const ProcessInfo& want2 = c.free2 ? freed : dir.proc2;
        EXPECT_EQ(std::memcmp(&after.proc1, &want1, sizeof want1), 0)
            << "slot 1: " << after.proc1.p_id << " \"" << Name(after.proc1) << "\"";
        EXPECT_EQ(std::memcmp(&after.proc2, &want2, sizeof want2), 0)
            << "slot 2: " << after.proc2.p_id << " \"" << Name(after.proc2) << "\"";
        EXPECT_EQ(after.server_pid, getpid());
        EXPECT_EQ(after.msq_id, dir.msq_id);
        EXPECT_EQ(OwnAttachments(), 0);
    }
    EXPECT_EQ(ProcessState(zombie.pid), 'Z') << "the zombie was not reaped by the look";
}

// Without a directory, or when it cannot be attached, FreeDeadSlots gives -1
// and makes nothing.
TEST_F(ProcDirTest, FreeDeadSlotsWithoutADirectory) {
    EXPECT_EQ(FreeDeadSlots(), -1);
    EXPECT_EQ(ShmIsExist(), 0);
    ASSERT_GE(ShmInit(getpid()), 0);
    ProcessDir dir = ReadDirectory();
    dir.proc1 = ProcessInfoFactory(ReapedPid(), "alice");
    WriteDir(dir);
    const auto before = ReadSegment(GetShmID());
    const pid_t child = fork();
    if (child == 0) {
        if (!FailSyscalls({SYS_shmat}, ENOMEM)) _exit(2);
        _exit(FreeDeadSlots() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "FreeDeadSlots gives -1 when the attach fails";
    EXPECT_EQ(ReadSegment(GetShmID()), before);
}

namespace {

// Directory operations at the same moment, each forced at a point between a
// check and the write that depends on it: the first operation stops at the
// point, where the slots are looked at, and the others run there whole.
struct Op {
    const char* what;
    std::function<int()> run;
    int result;
};

struct Interleaving {
    const char* title;
    std::function<void()> before;  // slots set up first (the directory is fresh)
    Op first;
    const char* point;             // where the first stops
    ProcessInfo stop1, stop2;      // the slots there
    std::vector<Op> meanwhile;
    ProcessInfo slot1, slot2;      // the slots at the end
};

std::string Describe(const ProcessInfo& slot) {
    return std::to_string(slot.p_id) + " \"" + Name(slot) + "\"";
}

}  // namespace

TEST_F(ProcDirTest, OperationsAtTheSameMoment) {
    const ProcessInfo free_slot = ProcessInfoFactory(-1, "");
    const pid_t dead = ReapedPid();
    ASSERT_GT(dead, 0);
    const pid_t live = getpid();  // a client that the first freer's look at slot 2 finds alive
    const Interleaving cases[] = {
        {"a claim and a registration: each gets a slot of its own", nullptr,
         {"alice registers", [] { return InsertProcessStatus(10, "alice"); }, 1}, "slot-claimed",
         ProcessInfoFactory(10, ""), free_slot,
         {{"bob registers", [] { return InsertProcessStatus(20, "bob"); }, 1}},
         ProcessInfoFactory(10, "alice"), ProcessInfoFactory(20, "bob")},
        {"one user id twice, the second between the first's claim and its name: the first gives way", nullptr,
         {"alice registers", [] { return InsertProcessStatus(10, "alice"); }, 0}, "slot-claimed",
         ProcessInfoFactory(10, ""), free_slot,
         {{"alice registers again", [] { return InsertProcessStatus(20, "alice"); }, 1}},
         free_slot, ProcessInfoFactory(20, "alice")},
        {"one user id twice, the second after the first's name: refused", nullptr,
         {"alice registers", [] { return InsertProcessStatus(10, "alice"); }, 1}, "slot-named",
         ProcessInfoFactory(10, "alice"), free_slot,
         {{"alice registers again", [] { return InsertProcessStatus(20, "alice"); }, 0}},
         ProcessInfoFactory(10, "alice"), free_slot},
        {"a slot freed while a client registers: the leaver's mark, the name goes, then the slot",
         [] { InsertProcessStatus(10, "alice"); },
         {"alice leaves", [] { return RemoveProcessStatus(10); }, 1}, "slot-free",
         ProcessInfoFactory(FreerMark(10), ""), free_slot,
         {{"bob registers", [] { return InsertProcessStatus(20, "bob"); }, 1}},
         free_slot, ProcessInfoFactory(20, "bob")},
        {"two freers of one dead slot, and a client meanwhile: one frees, the client keeps its name",
         [dead] {
             ProcessDir dir = ReadDirectory();
             dir.proc1 = ProcessInfoFactory(dead, "ghost");
             WriteDir(dir);
         },
         {"a freer", [] { return FreeDeadSlots(); }, 1}, "slot-marked",
         ProcessInfoFactory(FreerMark(getpid()), "ghost"), free_slot,
         {{"another freer", [] { return FreeDeadSlots(); }, 0},
          {"carol registers", [live] { return InsertProcessStatus(live, "carol"); }, 1}},
         free_slot, ProcessInfoFactory(live, "carol")},
        {"a server takes the chat over after the claim's first look: the claim is given back", nullptr,
         {"alice registers", [] { return InsertProcessStatus(10, "alice"); }, -1}, "slot-named",
         ProcessInfoFactory(10, "alice"), free_slot,
         {{"another server names itself", [] { return ShmSetServerIn(GetShmID(), getpid(), getppid()); }, 1}},
         free_slot, free_slot},
        {"a failed takeover puts a gone server back: the claim is given back", nullptr,
         {"alice registers", [] { return InsertProcessStatus(10, "alice"); }, -1}, "slot-named",
         ProcessInfoFactory(10, "alice"), free_slot,
         {{"a gone server named again", [dead] { return ShmSetServerIn(GetShmID(), getpid(), dead); }, 1}},
         free_slot, free_slot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        [&] {  // an ASSERT ends this row only
            ASSERT_GE(ShmInit(getpid()), 0);
            if (c.before) c.before();
            ProcessDir at_stop{};
            PauseAction pause{c.point, [&] {
                at_stop = ReadDirectory();
                for (const Op& op : c.meanwhile) EXPECT_EQ(op.run(), op.result) << op.what;
            }};
            EXPECT_EQ(c.first.run(), c.first.result) << c.first.what;
            ASSERT_GE(pause.reached, 1) << "the first never reached " << c.point;
            EXPECT_EQ(std::memcmp(&at_stop.proc1, &c.stop1, sizeof c.stop1), 0) << Describe(at_stop.proc1);
            EXPECT_EQ(std::memcmp(&at_stop.proc2, &c.stop2, sizeof c.stop2), 0) << Describe(at_stop.proc2);
            const ProcessDir after = ReadDirectory();
            EXPECT_EQ(std::memcmp(&after.proc1, &c.slot1, sizeof c.slot1), 0) << Describe(after.proc1);
            EXPECT_EQ(std::memcmp(&after.proc2, &c.slot2, sizeof c.slot2), 0) << Describe(after.proc2);
        }();
        ShmDrop();
        MsqDrop();
    }
}

// ShmSetQueueIn records a new queue only where the directory still holds the
// id that the caller saw.
TEST_F(ProcDirTest, SetQueue) {
    const int shm_id = ShmInit(getpid());
    ASSERT_GE(shm_id, 0);
    const int msq_id = SelectMsqIdIn(shm_id);
    EXPECT_EQ(msq_id, SelectMsqId());
    EXPECT_EQ(ShmSetQueueIn(shm_id, msq_id + 1, 77), 0);
    EXPECT_EQ(SelectMsqIdIn(shm_id), msq_id);
    EXPECT_EQ(ShmSetQueueIn(shm_id, msq_id, 77), 1);
    EXPECT_EQ(SelectMsqIdIn(shm_id), 77);
    EXPECT_EQ(ReadDirectory().server_pid, getpid()) << "only msq_id changes";
}

// The operations by a segment's id go to that segment only: once it is
// removed, never to a directory made under the key since.
TEST_F(ProcDirTest, OperationsByIdLeaveANewDirectoryAlone) {
    const int old_id = ShmInit(getpid());
    ASSERT_GE(old_id, 0);
    ProcessDir dir = ReadDirectory();
    dir.proc1 = ProcessInfoFactory(ReapedPid(), "ghost");
    WriteDir(dir);
    ASSERT_EQ(ShmDrop(), 1);
    MsqDrop();
    ASSERT_GE(ShmInit(getpid()), 0);
    dir = ReadDirectory();
    dir.proc1 = ProcessInfoFactory(ReapedPid(), "ghost");
    WriteDir(dir);
    const auto before = ReadSegment(GetShmID());
    ClientSlots slots{};
    EXPECT_EQ(ShmSetServerIn(old_id, getpid(), 500), -1);
    EXPECT_EQ(ShmSetQueueIn(old_id, dir.msq_id, 77), -1);
    EXPECT_EQ(FreeDeadSlotsIn(old_id), -1);
    EXPECT_EQ(SelectMsqIdIn(old_id), -1);
    EXPECT_EQ(SelectSlotsIn(old_id, slots), -1);
    EXPECT_EQ(ShmServerPID(old_id), -1);
    EXPECT_EQ(ShmIsOwnIn(old_id), -1);
    EXPECT_EQ(ReadSegment(GetShmID()), before) << "the new directory changed";
    EXPECT_EQ(FreeDeadSlotsIn(GetShmID()), 1);
}

// ShmSetServerIn replaces the server's pid only where the directory still
// holds the pid that the caller saw.
TEST_F(ProcDirTest, SetServer) {
    const int shm_id = ShmInit(getpid());
    ASSERT_GE(shm_id, 0);
    ASSERT_EQ(InsertProcessStatus(10, "alice"), 1);
    const struct {
        int seen, server_pid;
        int result;
        int after;  // server_pid afterwards
    } cases[] = {
        {getpid(), 500, 1, 500},
        {getpid(), 600, 0, 500},  // another server recorded itself first
        {500, 500, 1, 500},
        {500, 0, 1, 0},
        {0, 700, 1, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seen << " -> " << c.server_pid);
        const ProcessDir before = ReadDirectory();
        EXPECT_EQ(ShmSetServerIn(shm_id, c.seen, c.server_pid), c.result);
        ProcessDir want = before;
        want.server_pid = c.after;
        const ProcessDir after = ReadDirectory();
        EXPECT_EQ(std::memcmp(&after, &want, sizeof want), 0) << "only server_pid changes";
        EXPECT_EQ(OwnAttachments(), 0);
    }
}

// Two clients with one user id, each held where it has claimed a slot, where
// it has named it, and where it has seen the other's name, until the other is
// there too: both give way at once. Then one of them gets in and the other is
// refused, never both refused.
TEST_F(ProcDirTest, OneUserIdTwiceAtTheSameMomentLetsOneIn) {
    struct Meeting {
        std::atomic<int> claimed, named, seen, done;
        std::atomic<int> pids[2];  // as the children see them (their pid namespace)
    };
    auto* meeting = static_cast<Meeting*>(
        mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(meeting, MAP_FAILED);
    constexpr int kRounds = 30;
    int both_refused = 0, both_in = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_GE(ShmInit(getpid()), 0);
        new (meeting) Meeting{{0}, {0}, {0}, {0}, {{0}, {0}}};
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            pid_t& child = children[c];
            child = fork();
            if (child == 0) {
                meeting->pids[c].store(getpid());
                // The first pass of each point only: both wait there for the other.
                bool passed_claimed = false, passed_named = false, passed_seen = false;
                std::function<void(const std::string&)> meet = [&](const std::string& point) {
                    std::atomic<int>* count = nullptr;
                    if (point == "slot-claimed" && !passed_claimed) {
                        passed_claimed = true;
                        count = &meeting->claimed;
                    } else if (point == "slot-named" && !passed_named) {
                        passed_named = true;
                        count = &meeting->named;
                    } else if (point == "duplicate-seen" && !passed_seen) {
                        passed_seen = true;
                        count = &meeting->seen;
                    }
                    if (count == nullptr) return;
                    count->fetch_add(1);
                    for (int spins = 0; count->load() < 2 && spins < 2000; ++spins) usleep(1000);
                };
                pause_every = &meet;
                const int registered = RegisterClient(getpid(), "alice", 1000);
                // Alive until both are done: a gone winner's slot would be freed.
                meeting->done.fetch_add(1);
                for (int spins = 0; meeting->done.load() < 2 && spins < 2000; ++spins) usleep(1000);
                _exit(registered == 1 ? 1 : 0);
            }
            ASSERT_GT(child, 0);
        }
        int results[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
            ASSERT_TRUE(WIFEXITED(status));
            results[i] = WEXITSTATUS(status);
        }
        EXPECT_EQ(meeting->seen.load(), 2) << "both saw the other's name";
        if (results[0] + results[1] == 0) ++both_refused;
        if (results[0] + results[1] == 2) ++both_in;
        const int winner = meeting->pids[results[0] == 1 ? 0 : 1].load();
        const ProcessDir dir = ReadDirectory();
        const int named = (Name(dir.proc1) == "alice" ? 1 : 0) + (Name(dir.proc2) == "alice" ? 1 : 0);
        EXPECT_EQ(named, 1) << Describe(dir.proc1) << ", " << Describe(dir.proc2);
        const ProcessInfo& held = Name(dir.proc1) == "alice" ? dir.proc1 : dir.proc2;
        EXPECT_EQ(held.p_id, winner);
        ShmDrop();
        MsqDrop();
    }
    EXPECT_EQ(both_refused, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(both_in, 0) << "of " << kRounds << " rounds";
    munmap(meeting, sizeof(Meeting));
}

namespace {

// What the processes of the stress test found, in a page they share.
struct StressLog {
    std::atomic<int> ready;
    std::atomic<int> claims;
    std::atomic<int> wrong;
    std::atomic<int> said;
    char first[256];
};

constexpr int STRESS_WORKERS = 8;
constexpr int STRESS_ROUNDS = 20000;

// Worker k's user id: ten times one letter of its own, so that a part of one
// name, or a mix of two, is none. Its gone client's id likewise.
std::string WorkerName(int k) {
    return std::string(USER_ID_MAX, static_cast<char>('a' + k));
}
std::string GhostName(int k) {
    return std::string(USER_ID_MAX, static_cast<char>('p' + k));
}

// Whether name is one that some process wrote whole, or empty.
bool WrittenWhole(std::string_view name) {
    if (name.empty()) return true;
    if (name.size() != USER_ID_MAX || name.find_first_not_of(name[0]) != std::string_view::npos) return false;
    return (name[0] >= 'a' && name[0] < 'a' + STRESS_WORKERS) || (name[0] >= 'p' && name[0] < 'p' + STRESS_WORKERS);
}

// One worker: claims, names, reads and frees its slot round after round,
// registers a gone client now and then and frees the gone; at every step it
// checks what it may rely on. Ends 0.
[[noreturn]] void StressWorker(int k, StressLog* log) {
    const auto wrong = [&](const std::string& what) {
        log->wrong.fetch_add(1);
        if (log->said.exchange(1) == 0) std::snprintf(log->first, sizeof log->first, "%s", what.c_str());
    };
    const pid_t self = getpid();
    const std::string name = WorkerName(k);
    const std::string ghost_name = GhostName(k);
    const pid_t ghost = ReapedPid();
    log->ready.fetch_add(1);
    while (log->ready.load() < STRESS_WORKERS) sched_yield();
    ClientSlots slots{};
    const auto check_reads = [&](const char* when) {
        for (int i = 0; i < 2; ++i)
            if (!WrittenWhole(FieldView(slots.name[i].name)))
                wrong(std::string(when) + ": a name read as \"" + std::string(FieldView(slots.name[i].name)) + "\"");
    };
    // Half the workers only read, as a receiver and the server do, so that
    // reads meet the names being written and cleared.
    if (k >= STRESS_WORKERS / 2) {
        const std::string other = WorkerName(k - STRESS_WORKERS / 2);
        for (int round = 0; round < STRESS_ROUNDS; ++round) {
            if (SelectSlots(slots) != 1) wrong("no directory");
            check_reads("a reader's");
            const UserName seen = SelectOtherSender(other.c_str());
            if (!WrittenWhole(FieldView(seen.name)) && FieldView(seen.name) != "UNKNOWN")
                wrong("the other read as \"" + std::string(FieldView(seen.name)) + "\"");
        }
        _exit(0);
    }
    for (int round = 0; round < STRESS_ROUNDS; ++round) {
        if (round % 8 == k % 8) InsertProcessStatus(ghost, ghost_name.c_str());
        if (round % 4 == 0) FreeDeadSlots();
        const int registered = InsertProcessStatus(self, name.c_str());
        if (registered == 0) wrong("refused as in use, and no other process has the id");
        if (registered == 1) {
            log->claims.fetch_add(1);
            if (SelectSlots(slots) != 1) wrong("no directory");
            int held = 0;
            for (int i = 0; i < 2; ++i)
                if (slots.pid[i] == self) {
                    ++held;
                    if (FieldView(slots.name[i].name) != name)
                        wrong("its slot reads \"" + std::string(FieldView(slots.name[i].name)) + "\"");
                }
            if (held != 1) wrong("registered, and holds " + std::to_string(held) + " slots");
            check_reads("in");
            const UserName other = SelectOtherSender(name.c_str());
            if (!WrittenWhole(FieldView(other.name))) wrong("the other read as \"" + std::string(FieldView(other.name)) + "\"");
            if (RemoveProcessStatus(self) != 1) wrong("its leave found no slot");
        }
        if (SelectSlots(slots) != 1) wrong("no directory");
        for (int i = 0; i < 2; ++i)
            if (slots.pid[i] == self) wrong("a slot holds it after its leave");
        check_reads("out");
    }
    _exit(0);
}

}  // namespace

// The atomic steps that no pause point can split (a compare-and-swap, a name
// read until two reads agree), under many processes at once: each of eight
// claims, names, reads and frees, registers gone clients and frees them, for
// a bounded number of rounds, and checks at each step that its claim holds
// its pid and name, that every name read was written whole, and that its leave
// finds its slot.
TEST_F(ProcDirTest, AtomicStepsUnderContention) {
    ASSERT_GE(ShmInit(getpid()), 0);
    auto* log = static_cast<StressLog*>(
        mmap(nullptr, sizeof(StressLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(log, MAP_FAILED);
    new (log) StressLog{};
    std::vector<pid_t> workers;
    for (int k = 0; k < STRESS_WORKERS; ++k) {
        const pid_t worker = fork();
        if (worker == 0) StressWorker(k, log);
        ASSERT_GT(worker, 0);
        workers.push_back(worker);
    }
    for (pid_t worker : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(worker, &status, 0), worker);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(log->wrong.load(), 0) << "first: " << log->first;
    EXPECT_GT(log->claims.load(), STRESS_ROUNDS / 10) << "too few claims: the slots were never free";
    std::printf("%d rounds of %d processes, %d claims, %d wrong\n", STRESS_ROUNDS, STRESS_WORKERS,
                log->claims.load(), log->wrong.load());
    munmap(log, sizeof(StressLog));
}
