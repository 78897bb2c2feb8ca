// Every interleaving of two directory operations: on each starting directory,
// A is held at each pause point it passes while B runs whole, then A finishes,
// and the directory is checked; each is a process of its own (docs/tests.md).

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chat_records.h"
#include "field.h"
#include "ipc_msq.h"
#include "namespace.h"
#include "procdir.h"
#include "procs.h"
#include "raw_ipc.h"
#include "serverstart.h"

namespace {

// The pause point hook of an operation's process: it records every point it
// passes (record_fd), and at the occurrence-th pass of hold_point it says so
// (reached_fd) and waits for the word to go on (go_fd). Set in the child only.
struct Hook {
    std::string hold_point;
    int occurrence = 0;
    int passed = 0;
    int reached_fd = -1;
    int go_fd = -1;
    int record_fd = -1;
};
Hook hook;

}  // namespace

extern "C" void chat_pause_point(const char* name) {
    if (hook.record_fd >= 0) {
        const std::string line = std::string(name) + "\n";
        (void)!write(hook.record_fd, line.data(), line.size());
    }
    if (hook.hold_point.empty() || hook.hold_point != name || ++hook.passed != hook.occurrence) return;
    char byte = 'r';
    (void)!write(hook.reached_fd, &byte, 1);
    (void)!read(hook.go_fd, &byte, 1);
}

namespace {

constexpr int READ_TIMEOUT_MS = 20000;

// Reads exactly size bytes within the timeout: false on timeout or end.
bool ReadFully(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, READ_TIMEOUT_MS) != 1) return false;
        const ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A process that only waits: a client or server that runs.
pid_t Waiter() {
    const pid_t pid = fork();
    if (pid == 0)
        for (;;) pause();
    return pid;
}

// The people of a starting directory.
struct People {
    pid_t server = -1;  // a live server, or -1
    pid_t abby = -1;    // a live client in slot 1 ("abby"), or -1
    pid_t bob = -1;     // a live client in slot 2 ("bob"), or -1
    int gone_slots = 0; // slots whose process (or freer) is gone
};

// A starting directory: made by the test, its live processes forked here.
struct StartCase {
    const char* name;
    std::function<void(People&, std::vector<pid_t>&)> make;
};

void SetSlot(ProcessInfo ProcessDir::*slot, ProcessInfo value) {
    ProcessDir dir = ReadDirectory();
    dir.*slot = value;
    WriteSegment(SegmentId(SHM_KEY), &dir, sizeof dir);
}

// A directory left half made: ShmInit(0) by a process that is gone since.
void HalfMade() {
    const pid_t maker = fork();
    if (maker == 0) _exit(ShmInit(0) >= 0 ? 0 : 1);
    waitpid(maker, nullptr, 0);
}

pid_t LiveServer(People& people, std::vector<pid_t>& kids) {
    people.server = Waiter();
    kids.push_back(people.server);
    ShmInit(people.server);
    return people.server;
}

void Abby(People& people, std::vector<pid_t>& kids) {
    people.abby = Waiter();
    kids.push_back(people.abby);
    SetSlot(&ProcessDir::proc1, ProcessInfoFactory(people.abby, "abby"));
}

void Bob(People& people, std::vector<pid_t>& kids) {
    people.bob = Waiter();
    kids.push_back(people.bob);
    SetSlot(&ProcessDir::proc2, ProcessInfoFactory(people.bob, "bob"));
}

const std::vector<StartCase>& Starts() {
    static const std::vector<StartCase> starts = {
        {"no directory", [](People&, std::vector<pid_t>&) {}},
        {"empty", [](People& p, std::vector<pid_t>& k) { LiveServer(p, k); }},
        {"one client", [](People& p, std::vector<pid_t>& k) {
             LiveServer(p, k);
             Abby(p, k);
         }},
        {"two clients", [](People& p, std::vector<pid_t>& k) {
             LiveServer(p, k);
             Abby(p, k);
             Bob(p, k);
         }},
        {"a gone client", [](People& p, std::vector<pid_t>& k) {
             LiveServer(p, k);
             SetSlot(&ProcessDir::proc1, ProcessInfoFactory(ReapedPid(), "ghost"));
             Bob(p, k);
             p.gone_slots = 1;
         }},
        {"a gone freer's mark", [](People& p, std::vector<pid_t>& k) {
             LiveServer(p, k);
             SetSlot(&ProcessDir::proc1, ProcessInfoFactory(FreerMark(ReapedPid()), "ghost"));
             p.gone_slots = 1;
         }},
        {"a gone server", [](People& p, std::vector<pid_t>& k) {
             ShmInit(ReapedPid());
             Abby(p, k);
         }},
        {"a gone server and its queue", [](People& p, std::vector<pid_t>& k) {
             ShmInit(ReapedPid());
             MsqDrop();
             Abby(p, k);
             SetSlot(&ProcessDir::proc2, ProcessInfoFactory(ReapedPid(), "ghost"));
             p.gone_slots = 1;
         }},
        {"a half-made directory", [](People&, std::vector<pid_t>&) { HalfMade(); }},
        {"a half-made directory with a client in it", [](People& p, std::vector<pid_t>& k) {
             HalfMade();
             Abby(p, k);
         }},
    };
    return starts;
}

// The operations, each run by a process of its own.
enum OpKind { REGISTER_ALICE, REGISTER_A, ABBY_LEAVES, FREE_GONE, SERVER_STARTS, SERVER_ENDS };

struct OpCase {
    const char* name;
    OpKind kind;
};

const std::vector<OpCase>& Ops() {
    static const std::vector<OpCase> ops = {
        {"alice registers", REGISTER_ALICE},
        // Another id, alice's first letter and abby's: a half-written or
        // half-cleared name must never read as it.
        {"a registers", REGISTER_A},
        {"abby leaves", ABBY_LEAVES},
        {"the gone are freed", FREE_GONE},
        // Makes the directory, takes a chat over, removes or takes over a
        // half-made one, replaces a gone queue: as the directory calls for.
        {"a server starts", SERVER_STARTS},
        {"the server ends", SERVER_ENDS},
    };
    return ops;
}

// Runs op in this process (a child) and gives its result.
int RunOp(OpKind kind, const People& people) {
    switch (kind) {
        case REGISTER_ALICE: return RegisterClient(getpid(), "alice", 0);
        case REGISTER_A: return RegisterClient(getpid(), "a", 0);
        case ABBY_LEAVES: return people.abby > 0 ? RemoveProcessStatus(people.abby) : -1;
        case FREE_GONE: return FreeDeadSlots();
        case SERVER_STARTS: {
            ClientSlots slots;
            return StartupServer(slots) ? 1 : 0;
        }
        case SERVER_ENDS: {
            // What the server's Ctrl-C removes.
            MsqDrop();
            ShmDrop();
            return 1;
        }
    }
    return -100;
}

// One operation's process: its pid, the pipes of its hold and its result.
struct Running {
    pid_t pid = -1;
    int result_fd = -1;
    int reached_fd = -1;
    int go_fd = -1;
};

// Forks a process that runs op (held at the occurrence-th pass of point when
// point is not empty, recording the points it passes to record_fd when that
// is not -1), sends its result, and then waits as a live process.
Running Start(OpKind kind, const People& people, const std::string& point, int occurrence, int record_fd) {
    int result[2], reached[2], go[2];
    if (pipe(result) != 0 || pipe(reached) != 0 || pipe(go) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        hook.hold_point = point;
        hook.occurrence = occurrence;
        hook.reached_fd = reached[1];
        hook.go_fd = go[0];
        hook.record_fd = record_fd;
        const int got = RunOp(kind, people);
        hook = Hook{};
        (void)!write(result[1], &got, sizeof got);
        if (record_fd >= 0) close(record_fd);
        close(result[1]);
        for (;;) pause();
    }
    close(result[1]);
    close(reached[1]);
    close(go[0]);
    return {pid, result[0], reached[0], go[1]};
}

void Close(Running& run) {
    for (int fd : {run.result_fd, run.reached_fd, run.go_fd})
        if (fd >= 0) close(fd);
}

void EndAll(std::vector<pid_t>& kids) {
    for (pid_t kid : kids) kill(kid, SIGKILL);
    for (pid_t kid : kids) waitpid(kid, nullptr, 0);
    kids.clear();
}

// The directory as it is at one moment.
struct Snapshot {
    bool exists;
    ProcessDir dir;
};

Snapshot Take() {
    return {SegmentId(SHM_KEY) >= 0, ReadDirectory()};
}

// One operation as it went: what it was, its process, its result and the
// directory right after it.
struct Done {
    OpKind kind;
    pid_t pid;
    int result;
    Snapshot after;
};

std::string SlotText(const ProcessInfo& slot) {
    return std::to_string(slot.p_id) + " \"" + std::string(FieldView(slot.p_name)) + "\"";
}

bool Alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0 && ProcessState(pid) != 'Z';
}

std::string Describe(const Snapshot& at) {
    if (!at.exists) return " (no directory)";
    return " (slots " + SlotText(at.dir.proc1) + ", " + SlotText(at.dir.proc2) + ", server " +
           std::to_string(at.dir.server_pid) + ")";
}

// Whether op's result agrees with the directory right after it: empty, or what
// is wrong. ids: each client process's user id (registered or given): a slot
// holds an id only for that id's client, never for a half-written name.
std::string CheckResult(const Done& d, bool ended, const std::map<pid_t, std::string>& ids) {
    const Snapshot& at = d.after;
    const ProcessInfo* slots[] = {&at.dir.proc1, &at.dir.proc2};
    const bool registers = d.kind == REGISTER_ALICE || d.kind == REGISTER_A;
    const std::string id = d.kind == REGISTER_ALICE ? "alice" : "a";
    const std::string now = Describe(at);
    int held = 0;
    for (const ProcessInfo* slot : slots)
        if (at.exists && slot->p_id == d.pid) ++held;
    if (registers && d.result == 1) {
        if (held != 1) return id + " registered and holds " + std::to_string(held) + " slots" + now;
        // A directory in which a client holds a slot names a live server.
        if (!Alive(at.dir.server_pid)) return id + " registered into a directory that names no live server" + now;
    }
    if (registers && d.result != 1 && held != 0)
        return id + " holds a slot after its registration gave " + std::to_string(d.result) + now;
    if (registers && d.result == 0) {
        bool taken = false;
        for (const ProcessInfo* slot : slots)
            if (at.exists && slot->p_id != d.pid && Alive(slot->p_id) && ids.count(slot->p_id) != 0 &&
                ids.at(slot->p_id) == id)
                taken = true;
        if (!taken) return id + " refused as in use, and no live client holds it" + now;
    }
    if (registers && d.result == -1 && at.exists) {
        const auto taken = [](const ProcessInfo& slot) {
            return Alive(slot.p_id > 0 ? slot.p_id : -1 - slot.p_id) && slot.p_id != -1 && slot.p_id != 0;
        };
        if (!taken(at.dir.proc1) || !taken(at.dir.proc2)) return id + " refused as the chat full, and it is not" + now;
    }
    if (registers && d.result == -2 && at.exists && at.dir.server_pid > 0 && Alive(at.dir.server_pid))
        return id + " refused for no server, and the directory names a live one" + now;
    // A server whose chat was ended under it finds that at its first receive.
    if (d.kind == SERVER_STARTS && d.result == 1 && !(ended && !at.exists)) {
        if (!at.exists || at.dir.server_pid != d.pid) return "a server serves and the directory does not name it" + now;
        if (at.dir.msq_id < 0 || at.dir.msq_id != QueueId(MSQ_KEY)) return "a server serves without its queue" + now;
    }
    if (d.kind == SERVER_STARTS && d.result == 0 && at.exists && !(at.dir.server_pid != d.pid && Alive(at.dir.server_pid)) &&
        !(at.dir.server_pid == 0 && Alive(ShmCreatorPID(SegmentId(SHM_KEY)))))
        return "a server was refused, and no other serves" + now;
    return "";
}

// The invariants after an interleaving: empty when they hold, else what is wrong.
std::string Check(const People& people, const std::vector<Done>& done) {
    std::string wrong;
    const auto fail = [&](const std::string& what) {
        if (!what.empty()) wrong += (wrong.empty() ? "" : "; ") + what;
    };
    bool ended = false, abby_left = false;
    for (const Done& d : done) {
        if (d.kind == SERVER_ENDS) ended = true;
        if (d.kind == ABBY_LEAVES && d.result == 1) abby_left = true;
    }
    std::map<pid_t, std::string> ids;
    if (people.abby > 0) ids[people.abby] = "abby";
    if (people.bob > 0) ids[people.bob] = "bob";
    for (const Done& d : done) {
        if (d.kind == REGISTER_ALICE) ids[d.pid] = "alice";
        if (d.kind == REGISTER_A) ids[d.pid] = "a";
    }
    for (const Done& d : done) fail(CheckResult(d, ended, ids));
    const Snapshot end = Take();
    const bool exists = end.exists;
    const ProcessDir& dir = end.dir;
    const ProcessInfo* slots[] = {&dir.proc1, &dir.proc2};
    const auto holder = [&](pid_t pid) {
        int count = 0;
        for (const ProcessInfo* slot : slots)
            if (exists && slot->p_id == pid) ++count;
        return count;
    };
    const auto name_of = [&](pid_t pid) {
        for (const ProcessInfo* slot : slots)
            if (exists && slot->p_id == pid) return std::string(FieldView(slot->p_name));
        return std::string();
    };
    const std::string now = Describe(end);

    // No user id in two slots.
    if (exists && dir.proc1.p_name[0] != '\0' && FieldView(dir.proc1.p_name) == FieldView(dir.proc2.p_name))
        fail("one user id in two slots" + now);

    // Who should hold a slot now, with which name.
    std::map<pid_t, std::string> in;
    if (!ended) {
        if (people.abby > 0 && !abby_left) in[people.abby] = "abby";
        if (people.bob > 0) in[people.bob] = "bob";
        for (const Done& d : done)
            if ((d.kind == REGISTER_ALICE || d.kind == REGISTER_A) && d.result == 1)
                in[d.pid] = d.kind == REGISTER_ALICE ? "alice" : "a";
    }
    // A live client's slot holds the name it registered, and is never freed
    // or renamed by another.
    for (const auto& [pid, id] : in) {
        if (holder(pid) != 1) fail(id + " (" + std::to_string(pid) + ") holds " + std::to_string(holder(pid)) + " slots" + now);
        else if (name_of(pid) != id) fail(id + "'s slot reads \"" + name_of(pid) + "\"" + now);
    }
    // No slot holds a live process that is not in, nor a freer's mark; none
    // a gone one after a freer ran.
    bool freed = false;
    for (const Done& d : done)
        if (d.kind != SERVER_ENDS && d.kind != ABBY_LEAVES && !(d.kind == SERVER_STARTS && d.result != 1)) freed = true;
    for (const ProcessInfo* slot : slots) {
        if (!exists || ended || slot->p_id == -1 || slot->p_id == 0) continue;
        const pid_t owner = slot->p_id > 0 ? slot->p_id : -1 - slot->p_id;
        if (Alive(owner) && slot->p_id > 0 && in.count(slot->p_id) == 0)
            fail("a slot held by " + std::to_string(slot->p_id) + ", who is not in" + now);
        if (!Alive(owner) && freed) fail("a gone process's slot left after a freer" + now);
        if (Alive(owner) && slot->p_id < -1) fail("a freer's mark left" + now);
    }
    // Of two freers, each gone slot is freed once.
    if (done.size() == 2 && done[0].kind == FREE_GONE && done[1].kind == FREE_GONE &&
        done[0].result + done[1].result != people.gone_slots)
        fail("two freers freed " + std::to_string(done[0].result + done[1].result) + " of " +
             std::to_string(people.gone_slots));
    // At most one server serves.
    int serving = 0;
    for (const Done& d : done)
        if (d.kind == SERVER_STARTS && d.result == 1) ++serving;
    if (serving > 1) fail("two servers serve" + now);
    // No IPC object leaked: the directory and the queue it names, or less.
    const std::size_t objects = CountIpcObjects();
    const int queue = QueueId(MSQ_KEY);
    if (objects > 2) fail(std::to_string(objects) + " IPC objects" + now);
    if (queue >= 0 && (!exists || dir.msq_id != queue)) fail("a queue that no directory names" + now);
    if (!exists && objects != 0) fail("an object left without a directory");
    return wrong;
}

// The points that op passes on start, in order, each with its occurrence.
std::vector<std::pair<std::string, int>> PointsOf(const StartCase& start, OpKind kind) {
    std::vector<pid_t> kids;
    People people;
    start.make(people, kids);
    int record[2];
    std::vector<std::pair<std::string, int>> points;
    if (pipe(record) != 0) return points;
    Running run = Start(kind, people, "", 0, record[1]);
    close(record[1]);
    kids.push_back(run.pid);
    int result = 0;
    ReadFully(run.result_fd, &result, sizeof result);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(record[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    close(record[0]);
    std::map<std::string, int> seen;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string name = text.substr(at, end - at);
        points.emplace_back(name, ++seen[name]);
    }
    Close(run);
    EndAll(kids);
    RemoveAllIpcObjects();
    return points;
}

// One interleaving: A held at its occurrence-th pass of point, the meanwhile
// operations run whole one after the other, then A finishes. What is wrong,
// or empty.
std::string Interleave(const StartCase& start, OpKind a, const std::string& point, int occurrence,
                       const std::vector<OpKind>& meanwhile) {
    std::vector<pid_t> kids;
    People people;
    start.make(people, kids);
    std::string wrong;
    std::vector<Done> done;
    Running held = Start(a, people, point, occurrence, -1);
    kids.push_back(held.pid);
    char byte = 0;
    if (!ReadFully(held.reached_fd, &byte, 1)) {
        wrong = "A never reached the point";
    } else {
        for (OpKind b : meanwhile) {
            Running run = Start(b, people, "", 0, -1);
            kids.push_back(run.pid);
            int result = 0;
            if (!ReadFully(run.result_fd, &result, sizeof result)) wrong = "B did not finish while A was held";
            done.push_back({b, run.pid, result, Take()});
            Close(run);
        }
        (void)!write(held.go_fd, &byte, 1);
        int result = 0;
        if (!ReadFully(held.result_fd, &result, sizeof result)) wrong = "A did not finish";
        done.insert(done.begin(), Done{a, held.pid, result, Take()});
        if (wrong.empty()) {
            wrong = Check(people, done);
            if (!wrong.empty()) {
                std::string results = " [results:";
                for (const Done& d : done) results += " " + std::to_string(d.result);
                wrong += results + "]";
            }
        }
    }
    Close(held);
    EndAll(kids);
    RemoveAllIpcObjects();
    return wrong;
}

class InterleavingTest : public IpcTest {};

const char* OpName(OpKind kind) {
    for (const OpCase& op : Ops())
        if (op.kind == kind) return op.name;
    return "?";
}

// Runs every interleaving of the list and reports each wrong one by name.
void RunAll(const std::vector<std::vector<OpKind>>& meanwhiles, const std::vector<OpKind>& as,
            const std::vector<const StartCase*>& starts, int& total, int& wrong) {
    for (const StartCase* start : starts) {
        for (OpKind a : as) {
            for (const auto& [point, occurrence] : PointsOf(*start, a)) {
                for (const auto& meanwhile : meanwhiles) {
                    ++total;
                    const std::string fault = Interleave(*start, a, point, occurrence, meanwhile);
                    if (fault.empty()) continue;
                    ++wrong;
                    std::string b;
                    for (OpKind kind : meanwhile) b += (b.empty() ? "" : ", then ") + std::string(OpName(kind));
                    ADD_FAILURE() << "A " << OpName(a) << ", held at " << point << " (pass " << occurrence
                                  << "); B " << b << "; start: " << start->name << ": " << fault;
                }
            }
        }
    }
}

}  // namespace

// Every pair of operations, every point of A, every starting directory.
TEST_F(InterleavingTest, EveryPairAtEveryPoint) {
    std::vector<OpKind> all;
    for (const OpCase& op : Ops()) all.push_back(op.kind);
    std::vector<std::vector<OpKind>> single;
    for (OpKind b : all) single.push_back({b});
    std::vector<const StartCase*> starts;
    for (const StartCase& start : Starts()) starts.push_back(&start);
    int total = 0, wrong = 0;
    RunAll(single, all, starts, total, wrong);
    std::printf("%d interleavings, %d wrong\n", total, wrong);
    EXPECT_GT(total, 300) << "too few interleavings: the points were not reached";
}

// Three parties: a freer held at each of its points while another freer
// frees and a client registers into the freed slot.
TEST_F(InterleavingTest, TwoFreersAndARegistration) {
    std::vector<const StartCase*> starts;
    for (const StartCase& start : Starts())
        if (std::string(start.name) == "a gone client" || std::string(start.name) == "a gone freer's mark")
            starts.push_back(&start);
    int total = 0, wrong = 0;
    RunAll({{FREE_GONE, REGISTER_ALICE}, {FREE_GONE, REGISTER_A}, {REGISTER_ALICE, REGISTER_A}},
           {FREE_GONE, REGISTER_ALICE}, starts, total, wrong);
    std::printf("%d interleavings, %d wrong\n", total, wrong);
    EXPECT_GT(total, 10);
}

namespace {

// The reused-pid case, run as the init of a pid namespace of its own where the
// next pid can be chosen (docs/tests.md). 0: as it should be, 1: wrong (said
// on standard error), 77: the namespace cannot be had.
[[noreturn]] void ReusedPidInit() {
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, nullptr) != 0)
        _exit(77);
    const auto wrong = [](const std::string& what) {
        std::fprintf(stderr, "reused pid: %s\n", what.c_str());
        _exit(1);
    };
    if (ShmInit(getpid()) < 0) wrong("no directory");
    const pid_t ghost = fork();
    if (ghost == 0) _exit(0);
    waitpid(ghost, nullptr, 0);
    SetSlot(&ProcessDir::proc1, ProcessInfoFactory(ghost, "ghost"));
    const People nobody;
    Running first = Start(FREE_GONE, nobody, "slot-gone-seen", 1, -1);
    char byte = 0;
    if (!ReadFully(first.reached_fd, &byte, 1)) wrong("the first freer never found the client gone");
    Running second = Start(FREE_GONE, nobody, "", 0, -1);
    int freed = 0;
    if (!ReadFully(second.result_fd, &freed, sizeof freed) || freed != 1) wrong("the second freer freed nothing");
    // The next process gets the gone client's pid.
    const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    const std::string text = std::to_string(ghost - 1);
    if (last < 0 || write(last, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(77);
    close(last);
    Running client = Start(REGISTER_ALICE, nobody, "", 0, -1);
    if (client.pid != ghost) wrong("the client did not get pid " + std::to_string(ghost));
    int registered = 0;
    if (!ReadFully(client.result_fd, &registered, sizeof registered) || registered != 1)
        wrong("the client with the reused pid was not registered");
    (void)!write(first.go_fd, &byte, 1);
    int result = -1;
    if (!ReadFully(first.result_fd, &result, sizeof result)) wrong("the first freer did not finish");
    const ProcessDir dir = ReadDirectory();
    if (dir.proc1.p_id != ghost || FieldView(dir.proc1.p_name) != "alice")
        wrong("the live client's slot reads " + SlotText(dir.proc1) + " after the first freer (" +
              std::to_string(result) + ")");
    if (result != 0) wrong("the first freer says it freed " + std::to_string(result));
    _exit(0);
}

}  // namespace

// A freer, a second freer and a client that got the gone client's pid.
TEST_F(InterleavingTest, AFreerAndAClientWithAReusedPid) {
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
        const pid_t init = fork();
        if (init == 0) ReusedPidInit();
        int status = 0;
        if (init < 0 || waitpid(init, &status, 0) != init) _exit(77);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no pid namespace whose next pid this account may choose";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a live client with a reused pid lost its slot (see above)";
    RemoveAllIpcObjects();
}
