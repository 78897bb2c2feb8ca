// Every schedule of directory operations at their pause points: on each
// starting directory, each operation held at each point it passes, the other
// held at each of its own, released in both orders; each killed at each of
// its points; the points that only contention reaches held in their turn.
// Each operation is a process of its own (docs/tests.md).

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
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
#include "syscall_fault.h"

namespace {

// What an operation's process tells the test, one record a write: a point
// passed ('p'), held there ('h'), about to be killed there ('k'), or its end
// ('e') with its result and what a reader read.
struct Report {
    char kind;
    int occurrence;
    char point[32];
    int result;
    ClientSlots slots;
    UserName other;
};
static_assert(sizeof(Report) < PIPE_BUF, "one write, never split");

// Where an operation's process stops: the occurrence-th pass of point, held
// or killed there.
struct Stop {
    std::string point;
    int occurrence;
    bool kill;
};

// The pause point hook of an operation's process: it reports every point it
// passes, and at each of its stops, in order, it says so and waits for the
// word to go on (or to be killed). Set in the child only.
struct Hook {
    std::vector<Stop> stops;
    std::size_t next = 0;
    std::map<std::string, int> passes;
    int report_fd = -1;
    int go_fd = -1;
};
Hook hook;

void Send(const Report& report) {
    (void)!write(hook.report_fd, &report, sizeof report);
}

}  // namespace

extern "C" void chat_pause_point(const char* name) {
    if (hook.report_fd < 0) return;
    Report report{};
    report.kind = 'p';
    report.occurrence = ++hook.passes[name];
    std::snprintf(report.point, sizeof report.point, "%s", name);
    Send(report);
    if (hook.next >= hook.stops.size()) return;
    const Stop& stop = hook.stops[hook.next];
    if (stop.point != name || stop.occurrence != report.occurrence) return;
    ++hook.next;
    report.kind = stop.kill ? 'k' : 'h';
    Send(report);
    char byte = 0;
    (void)!read(hook.go_fd, &byte, 1);
}

namespace {

constexpr int READ_TIMEOUT_MS = 20000;

// SIGKILL to one process; never to a pid at or below 0, which would name a
// group or every process.
void KillOne(pid_t pid) {
    if (pid > 0) kill(pid, SIGKILL);
}

// A point passed again in a loop is held at its first two passes only.
constexpr int MAX_OCCURRENCE = 2;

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
    std::map<pid_t, std::string> ids;  // every client's user id, the gone ones too
    pid_t reused = -1;  // in a pid namespace: a gone pid that the next process is to get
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

void LiveServer(People& people, std::vector<pid_t>& kids) {
    people.server = Waiter();
    kids.push_back(people.server);
    ShmInit(people.server);
}

void Abby(People& people, std::vector<pid_t>& kids) {
    people.abby = Waiter();
    kids.push_back(people.abby);
    people.ids[people.abby] = "abby";
    SetSlot(&ProcessDir::proc1, ProcessInfoFactory(people.abby, "abby"));
}

void Bob(People& people, std::vector<pid_t>& kids) {
    people.bob = Waiter();
    kids.push_back(people.bob);
    people.ids[people.bob] = "bob";
    SetSlot(&ProcessDir::proc2, ProcessInfoFactory(people.bob, "bob"));
}

// A slot of a client that was killed without its goodbye.
void Ghost(People& people, ProcessInfo ProcessDir::*slot, bool freer_mark) {
    const pid_t ghost = ReapedPid();
    people.ids[ghost] = "ghost";
    SetSlot(slot, ProcessInfoFactory(freer_mark ? FreerMark(ghost) : ghost, "ghost"));
    ++people.gone_slots;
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
             Ghost(p, &ProcessDir::proc1, false);
             Bob(p, k);
         }},
        {"a gone freer's mark", [](People& p, std::vector<pid_t>& k) {
             LiveServer(p, k);
             Ghost(p, &ProcessDir::proc1, true);
         }},
        {"a gone server", [](People& p, std::vector<pid_t>& k) {
             ShmInit(ReapedPid());
             Abby(p, k);
         }},
        {"a gone server and its queue", [](People& p, std::vector<pid_t>& k) {
             ShmInit(ReapedPid());
             MsqDrop();
             Abby(p, k);
             Ghost(p, &ProcessDir::proc2, false);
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
enum OpKind {
    REGISTER_ALICE,
    REGISTER_A,
    ABBY_LEAVES,
    FREE_GONE,
    SERVER_STARTS,
    SERVER_STARTS_NO_QUEUE,
    SERVER_ENDS,
    SERVER_DIES,
    READ_SLOTS,
    READ_OTHER,
    // In a pid namespace of their own, with the pid People::reused.
    REUSED_REGISTERS,
    REUSED_LEAVES,
    REUSED_ENDS,
    REUSED_SERVER_STARTS,
};

struct OpCase {
    const char* name;
    OpKind kind;
};

const std::vector<OpCase>& Ops() {
    static const std::vector<OpCase> ops = {
        // Waits for a server and tries again, as a client does (two tries).
        {"alice registers", REGISTER_ALICE},
        // Another id, alice's first letter and abby's: a half-written or
        // half-cleared name must never read as it. Tries once.
        {"a registers", REGISTER_A},
        {"abby leaves", ABBY_LEAVES},
        {"the gone are freed", FREE_GONE},
        // Makes the directory, takes a chat over, removes or takes over a
        // half-made one, replaces a gone queue: as the directory calls for.
        {"a server starts", SERVER_STARTS},
        // The same, where no queue can be made: a takeover that needs one
        // undoes its naming.
        {"a server starts and cannot make a queue", SERVER_STARTS_NO_QUEUE},
        {"the server ends", SERVER_ENDS},
        {"the server dies", SERVER_DIES},
        {"the slots are read", READ_SLOTS},
        {"abby's other is read", READ_OTHER},
    };
    return ops;
}

// The operations of a pid namespace's schedules only: they need People::reused.
const std::vector<OpCase>& ReusedPidOps() {
    static const std::vector<OpCase> ops = {
        {"alice registers with a gone client's pid", REUSED_REGISTERS},
        {"alice, with the reused pid, leaves", REUSED_LEAVES},
        {"alice, with the reused pid, is killed", REUSED_ENDS},
        {"a server starts with the gone server's pid", REUSED_SERVER_STARTS},
    };
    return ops;
}

const char* OpName(OpKind kind) {
    for (const auto* list : {&Ops(), &ReusedPidOps()})
        for (const OpCase& op : *list)
            if (op.kind == kind) return op.name;
    return "?";
}

bool Registers(OpKind kind) {
    return kind == REGISTER_ALICE || kind == REGISTER_A || kind == REUSED_REGISTERS;
}

bool Starts(OpKind kind) {
    return kind == SERVER_STARTS || kind == SERVER_STARTS_NO_QUEUE || kind == REUSED_SERVER_STARTS;
}

const char* IdOf(OpKind kind) {
    return kind == REGISTER_A ? "a" : "alice";
}

// The client that a leaver frees the slot of: abby, or the reused pid's.
pid_t LeaverOf(OpKind kind, const People& people) {
    return kind == ABBY_LEAVES ? people.abby : kind == REUSED_LEAVES ? people.reused : -1;
}

// Runs op in this process (a child): its report of the end.
Report RunOp(OpKind kind, const People& people) {
    Report end{};
    end.kind = 'e';
    switch (kind) {
        case REUSED_REGISTERS:
        case REGISTER_ALICE: end.result = RegisterClient(getpid(), "alice", 10); break;
        case REUSED_LEAVES: end.result = RemoveProcessStatus(people.reused); break;
        case REUSED_ENDS:
            KillOne(people.reused);
            while (people.reused > 0 && ProcessState(people.reused) != 'Z' && ProcessState(people.reused) != 0)
                usleep(100);
            end.result = 1;
            break;
        case REGISTER_A: end.result = RegisterClient(getpid(), "a", 0); break;
        case ABBY_LEAVES: end.result = people.abby > 0 ? RemoveProcessStatus(people.abby) : -1; break;
        case FREE_GONE: end.result = FreeDeadSlots(); break;
        case SERVER_STARTS_NO_QUEUE:
            if (!FailSyscalls({SYS_msgget}, ENOSPC)) _exit(3);
            [[fallthrough]];
        case REUSED_SERVER_STARTS:
        case SERVER_STARTS: end.result = StartupServer(end.slots) ? 1 : 0; break;
        case SERVER_ENDS:
            // What the server's Ctrl-C removes.
            MsqDrop();
            ShmDrop();
            end.result = 1;
            break;
        case SERVER_DIES:
            // Killed; a zombie until the test reaps it, gone to every look.
            if (people.server > 0) {
                KillOne(people.server);
                while (ProcessState(people.server) != 'Z') usleep(100);
            }
            end.result = 1;
            break;
        case READ_SLOTS: end.result = SelectSlots(end.slots); break;
        case READ_OTHER: end.other = SelectOtherSender("abby"); break;
    }
    return end;
}

// One segment of a schedule: role runs until it reaches stop (held or killed
// there), or to its end when stop.point is empty.
struct Segment {
    int role;
    Stop stop;
};
using Schedule = std::vector<Segment>;

std::string Text(const Schedule& schedule, const std::vector<OpKind>& roles) {
    std::string text;
    for (const Segment& s : schedule) {
        text += text.empty() ? "" : "; ";
        text += std::string(1, static_cast<char>('A' + s.role)) + " (" + OpName(roles[s.role]) + ")";
        if (s.stop.point.empty()) text += " to its end";
        else text += std::string(s.stop.kill ? " killed at " : " to ") + s.stop.point + " (pass " +
                     std::to_string(s.stop.occurrence) + ")";
    }
    return text;
}

// An operation's process as the schedule drives it.
struct Proc {
    enum State { UNSTARTED, HELD, ENDED, KILLED } state = UNSTARTED;
    pid_t pid = -1;
    int report_fd = -1;
    int go_fd = -1;
    Report end{};
    std::size_t ended_at = 0;  // the segment in which it ended
};

bool Alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0 && ProcessState(pid) != 'Z';
}

pid_t OwnerOfSlot(std::int32_t p_id) {
    return p_id > 0 ? p_id : -1 - p_id;
}

// The directory as it is at one moment, and which of the processes it names
// run then.
struct Snapshot {
    bool exists;
    ProcessDir dir;
    bool server_alive;
    bool creator_alive;
    bool owner_alive[2];  // of each slot's pid or mark
    int queue;            // the queue under the chat's key, or -1
};

Snapshot Take() {
    Snapshot at{};
    const int shm_id = SegmentId(SHM_KEY);
    at.exists = shm_id >= 0;
    at.dir = ReadDirectory();
    at.server_alive = at.exists && Alive(at.dir.server_pid);
    at.creator_alive = at.exists && Alive(ShmCreatorPID(shm_id));
    at.owner_alive[0] = at.exists && at.dir.proc1.p_id != -1 && Alive(OwnerOfSlot(at.dir.proc1.p_id));
    at.owner_alive[1] = at.exists && at.dir.proc2.p_id != -1 && Alive(OwnerOfSlot(at.dir.proc2.p_id));
    at.queue = QueueId(MSQ_KEY);
    return at;
}

std::string SlotText(const ProcessInfo& slot) {
    return std::to_string(slot.p_id) + " \"" + std::string(FieldView(slot.p_name)) + "\"";
}

std::string Describe(const Snapshot& at) {
    if (!at.exists) return " (no directory)";
    return " (slots " + SlotText(at.dir.proc1) + ", " + SlotText(at.dir.proc2) + ", server " +
           std::to_string(at.dir.server_pid) + ")";
}

// A schedule as it ran: each role's process, what it passed in each segment,
// and the directory after each segment.
struct Run {
    std::vector<Proc> procs;
    std::vector<std::vector<std::pair<std::string, int>>> passed;  // per segment
    std::vector<Snapshot> after;                                   // per segment
    std::vector<bool> others_held;                                 // per segment
    std::string wrong;
};

// Reads the reports of proc until it is held, killed or ends; the points it
// passed go to passed. False when it neither did within the timeout.
bool Follow(Proc& proc, std::vector<std::pair<std::string, int>>& passed) {
    for (;;) {
        pollfd ready{proc.report_fd, POLLIN, 0};
        if (poll(&ready, 1, READ_TIMEOUT_MS) != 1) return false;
        Report report{};
        if (read(proc.report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return false;
        switch (report.kind) {
            case 'p': passed.emplace_back(report.point, report.occurrence); break;
            case 'h': proc.state = Proc::HELD; return true;
            case 'k':
                KillOne(proc.pid);
                waitpid(proc.pid, nullptr, 0);
                proc.state = Proc::KILLED;
                return true;
            case 'e':
                proc.end = report;
                proc.state = Proc::ENDED;
                return true;
            default: return false;
        }
    }
}

// Forks role's process, which runs its operation with the stops that the
// schedule gives it, reports its end, and then waits as a live process.
void Launch(Proc& proc, OpKind kind, const People& people, std::vector<Stop> stops) {
    int report[2], go[2];
    if (pipe(report) != 0 || pipe(go) != 0) return;
    if (kind == REUSED_REGISTERS || kind == REUSED_SERVER_STARTS) {
        // The next process of the pid namespace gets the gone pid.
        const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        const std::string text = std::to_string(people.reused - 1);
        if (last < 0 || write(last, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
        close(last);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(report[0]);
        close(go[1]);
        hook.stops = std::move(stops);
        hook.report_fd = report[1];
        hook.go_fd = go[0];
        const Report end = RunOp(kind, people);
        const int fd = hook.report_fd;
        hook = Hook{};
        (void)!write(fd, &end, sizeof end);
        for (;;) pause();
    }
    close(report[1]);
    close(go[0]);
    if ((kind == REUSED_REGISTERS || kind == REUSED_SERVER_STARTS) && pid != people.reused) {
        KillOne(pid);
        if (pid > 0) waitpid(pid, nullptr, 0);
        return;
    }
    proc.pid = pid;
    proc.report_fd = report[0];
    proc.go_fd = go[1];
}

// Runs schedule on a fresh start: each segment in turn, the directory taken
// after each. The processes are left for the caller to check and end.
void RunSchedule(const Schedule& schedule, const std::vector<OpKind>& roles, People& people, Run& run) {
    run.procs.assign(roles.size(), Proc{});
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const Segment& segment = schedule[i];
        Proc& proc = run.procs[segment.role];
        bool held = false;
        for (std::size_t r = 0; r < run.procs.size(); ++r)
            if (static_cast<int>(r) != segment.role && run.procs[r].state == Proc::HELD) held = true;
        run.others_held.push_back(held);
        run.passed.emplace_back();
        if (proc.state == Proc::UNSTARTED) {
            std::vector<Stop> stops;
            for (const Segment& s : schedule)
                if (s.role == segment.role && !s.stop.point.empty()) stops.push_back(s.stop);
            Launch(proc, roles[segment.role], people, stops);
            if (proc.pid <= 0) {
                run.wrong = "no process (with the pid it needs)";
                return;
            }
        } else if (proc.state == Proc::HELD) {
            const char byte = 'g';
            (void)!write(proc.go_fd, &byte, 1);
        } else {
            run.after.push_back(Take());
            continue;  // ended or killed before its stop
        }
        if (!Follow(proc, run.passed.back())) {
            run.wrong = std::string(1, static_cast<char>('A' + segment.role)) + " neither stopped nor ended";
            return;
        }
        // A leaver killed in its leave is the client killed in its goodbye.
        const pid_t leaver = LeaverOf(roles[segment.role], people);
        if (proc.state == Proc::KILLED && leaver > 0) {
            KillOne(leaver);
            waitpid(leaver, nullptr, 0);
        }
        if (proc.state == Proc::ENDED) proc.ended_at = i;
        if (i == 0 && !segment.stop.point.empty() && proc.state == Proc::ENDED) {
            run.wrong = "A never reached " + segment.stop.point;
            return;
        }
        run.after.push_back(Take());
    }
}

// Whether a role's result agrees with the directory right after its last
// segment: empty, or what is wrong.
// gave_way: a namesake registered at the same moment and this one does not
// try again, so 0 may be its give-way; killed: the processes killed.
std::string CheckResult(OpKind kind, const Proc& proc, const Snapshot& at, bool ended, bool gave_way,
                        const std::map<pid_t, std::string>& ids, const std::set<pid_t>& killed) {
    const ProcessInfo* slots[] = {&at.dir.proc1, &at.dir.proc2};
    const int result = proc.end.result;
    const std::string now = Describe(at);
    const std::string id = IdOf(kind);
    int held = 0;
    for (const ProcessInfo* slot : slots)
        if (at.exists && slot->p_id == proc.pid) ++held;
    if (Registers(kind) && result == 1 && held != 1)
        return id + " registered and holds " + std::to_string(held) + " slots" + now;
    if (Registers(kind) && result != 1 && held != 0)
        return id + " holds a slot after its registration gave " + std::to_string(result) + now;
    if (Registers(kind) && result == 0 && !gave_way) {
        // A namesake's slot, or its claim still being given back.
        bool taken = false;
        for (int i = 0; i < 2; ++i)
            if (at.exists && slots[i]->p_id != proc.pid && FieldView(slots[i]->p_name) == id &&
                (at.owner_alive[i] || killed.count(OwnerOfSlot(slots[i]->p_id)) != 0))
                taken = true;
        if (!taken) return id + " refused as in use, and no live client holds it" + now;
    }
    if (Registers(kind) && result == -1 && at.exists) {
        const auto taken = [&](int i) { return slots[i]->p_id != -1 && slots[i]->p_id != 0 && at.owner_alive[i]; };
        if (!taken(0) || !taken(1)) return id + " refused as the chat full, and it is not" + now;
    }
    if (Registers(kind) && result == -2 && at.exists && at.server_alive)
        return id + " refused for no server, and the directory names a live one" + now;
    if (Registers(kind) && result == 1 && !at.server_alive)
        return id + " registered into a directory that names no live server" + now;
    // A server whose chat was ended under it finds that at its first receive.
    if (Starts(kind) && result == 1 && !(ended && !at.exists)) {
        if (!at.exists || at.dir.server_pid != proc.pid) return "a server serves and the directory does not name it" + now;
        if (at.dir.msq_id < 0 || at.dir.msq_id != at.queue) return "a server serves without its queue" + now;
    }
    // A directory removed under a start begins the start again.
    if (Starts(kind) && result == 0 && kind != SERVER_STARTS_NO_QUEUE && !at.exists)
        return "a server was refused, and no directory stands" + now;
    if (Starts(kind) && result == 0 && kind != SERVER_STARTS_NO_QUEUE && at.exists &&
        !(at.dir.server_pid != proc.pid && at.server_alive) && !(at.dir.server_pid == 0 && at.creator_alive))
        return "a server was refused, and no other serves" + now;
    if (Starts(kind) && result == 1) {
        // The server's table: the slots as the start read them, each a client
        // with its own name, or free, or a claim or mark without one.
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = proc.end.slots.pid[i];
            const std::string name(FieldView(proc.end.slots.name[i].name));
            if (pid > 0 && !name.empty() && (ids.count(pid) == 0 || ids.at(pid) != name))
                return "the server's table holds " + std::to_string(pid) + " \"" + name + "\"" + now;
        }
    }
    return "";
}

// A name read from slot i while the others were held: whole, and a name that
// the slot held in this schedule, or empty.
std::string CheckRead(const std::string& what, std::int32_t pid, const std::string& name,
                      const std::set<std::string>& names_of_slot, const std::map<pid_t, std::string>& ids) {
    if (name.empty()) return "";
    if (pid > 0 && (ids.count(pid) == 0 || ids.at(pid) != name))
        return what + " read " + std::to_string(pid) + " \"" + name + "\"";
    if (pid <= 0 && names_of_slot.count(name) == 0) return what + " read a free or marked slot as \"" + name + "\"";
    return "";
}

// The invariants after a schedule: empty when they hold, else what is wrong.
std::string Check(const People& people, const std::vector<OpKind>& roles, const Schedule& schedule, const Run& run,
                  const Snapshot& start) {
    std::string wrong;
    const auto fail = [&](const std::string& what) {
        if (!what.empty()) wrong += (wrong.empty() ? "" : "; ") + what;
    };
    bool ended = false, killed = false;
    std::set<pid_t> out;  // clients that left, or were killed
    std::map<pid_t, std::string> ids = people.ids;
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const Proc& proc = run.procs[r];
        const pid_t leaver = LeaverOf(roles[r], people);
        if (roles[r] == SERVER_ENDS && proc.state != Proc::UNSTARTED) ended = true;
        if (leaver > 0 && ((proc.state == Proc::ENDED && proc.end.result == 1) || proc.state == Proc::KILLED))
            out.insert(leaver);
        if (roles[r] == REUSED_ENDS && proc.state == Proc::ENDED) out.insert(people.reused);
        if (proc.state == Proc::KILLED) killed = true;
        if (Registers(roles[r]) && proc.pid > 0) ids[proc.pid] = IdOf(roles[r]);
    }
    // Each result against the directory right after its process's last segment.
    std::set<pid_t> killed_pids;
    for (const Proc& proc : run.procs)
        if (proc.state == Proc::KILLED) killed_pids.insert(proc.pid);
    for (std::size_t r = 0; r < roles.size(); ++r) {
        if (run.procs[r].state != Proc::ENDED) continue;
        const std::size_t last = run.procs[r].ended_at;
        bool namesake = false;
        for (std::size_t q = 0; q < roles.size(); ++q)
            if (q != r && roles[q] == roles[r]) namesake = true;
        const bool gave_way = roles[r] == REGISTER_A && namesake;
        fail(CheckResult(roles[r], run.procs[r], run.after[last], ended, gave_way, ids, killed_pids));
    }
    // A leave of a client in a slot (or given its slot back) frees it, unless
    // the chat was ended, or a freer held the slot (it took it by mistake)
    // through the leave's wait.
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const pid_t leaver = LeaverOf(roles[r], people);
        const Proc& proc = run.procs[r];
        if (leaver <= 0 || proc.state != Proc::ENDED || proc.end.result == 1 || ended) continue;
        std::size_t first = 0;
        while (schedule[first].role != static_cast<int>(r)) ++first;
        // Its slot before the leave, or given back to it after.
        const Snapshot& before = first == 0 ? start : run.after[first - 1];
        const Snapshot& last = run.after.back();
        const auto holds = [leaver](const Snapshot& at) {
            return at.exists && (at.dir.proc1.p_id == leaver || at.dir.proc2.p_id == leaver);
        };
        if (!holds(before) && !holds(last)) continue;
        bool waited = false;
        for (std::size_t i = first; i <= proc.ended_at; ++i)
            for (const auto& pass : run.passed[i])
                if (schedule[i].role == static_cast<int>(r) && pass.first == "mark-awaited") waited = true;
        if (!waited) fail("the leave of " + std::to_string(leaver) + " gave " + std::to_string(proc.end.result) +
                          " while it held its slot" + Describe(run.after[proc.ended_at]));
    }
    // What a reader read, against the names each slot held in the schedule.
    std::set<std::string> names_of_slot[2];
    for (const Snapshot* at : {&start}) {
        names_of_slot[0].insert(std::string(FieldView(at->dir.proc1.p_name)));
        names_of_slot[1].insert(std::string(FieldView(at->dir.proc2.p_name)));
    }
    for (const Snapshot& at : run.after) {
        if (at.dir.proc1.p_id > 0) names_of_slot[0].insert(ids.count(at.dir.proc1.p_id) ? ids[at.dir.proc1.p_id] : "");
        if (at.dir.proc2.p_id > 0) names_of_slot[1].insert(ids.count(at.dir.proc2.p_id) ? ids[at.dir.proc2.p_id] : "");
    }
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const Proc& proc = run.procs[r];
        if (proc.state != Proc::ENDED) continue;
        if (roles[r] == READ_SLOTS && proc.end.result == 1)
            for (int i = 0; i < 2; ++i)
                fail(CheckRead("the slots' reader", proc.end.slots.pid[i], std::string(FieldView(proc.end.slots.name[i].name)),
                               names_of_slot[i], ids));
        if (roles[r] == READ_OTHER) {
            const std::string other(FieldView(proc.end.other.name));
            if (other != "UNKNOWN" && !other.empty() && other != "bob" && other != "alice" && other != "a" &&
                other != "ghost")
                fail("abby's other read as \"" + other + "\"");
            if (other != "UNKNOWN" && people.abby <= 0) fail("abby's other read as \"" + other + "\", and abby is in no slot");
        }
    }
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

    // Who should hold a slot now, with which name: every live client that
    // was told 1, until it leaves.
    std::map<pid_t, std::string> in;
    if (!ended) {
        if (people.abby > 0) in[people.abby] = "abby";
        if (people.bob > 0) in[people.bob] = "bob";
        for (std::size_t r = 0; r < roles.size(); ++r)
            if (Registers(roles[r]) && run.procs[r].state == Proc::ENDED && run.procs[r].end.result == 1)
                in[run.procs[r].pid] = IdOf(roles[r]);
        for (pid_t pid : out) in.erase(pid);
    }
    if (!in.empty() && !exists) fail("the directory removed under a live client" + now);
    for (const auto& [pid, id] : in) {
        if (holder(pid) != 1) fail(id + " (" + std::to_string(pid) + ") holds " + std::to_string(holder(pid)) + " slots" + now);
        else if (name_of(pid) != id) fail(id + "'s slot reads \"" + name_of(pid) + "\"" + now);
    }
    // No slot holds a live process that is not in, nor a live freer's mark;
    // none a gone one after a freer ran whole.
    // A freer that began after the last kill.
    int last_kill = -1;
    for (std::size_t i = 0; i < schedule.size(); ++i)
        if (schedule[i].stop.kill && run.procs[schedule[i].role].state == Proc::KILLED) last_kill = static_cast<int>(i);
    bool freed = false;
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const Proc& proc = run.procs[r];
        if (proc.state != Proc::ENDED) continue;
        int first = -1;
        for (std::size_t i = 0; i < schedule.size() && first < 0; ++i)
            if (schedule[i].role == static_cast<int>(r)) first = static_cast<int>(i);
        if (first < last_kill) continue;
        if (roles[r] == FREE_GONE || Registers(roles[r]) || (Starts(roles[r]) && proc.end.result == 1)) freed = true;
    }
    for (const ProcessInfo* slot : slots) {
        if (!exists || ended || slot->p_id == -1 || slot->p_id == 0) continue;
        const pid_t owner = OwnerOfSlot(slot->p_id);
        if (Alive(owner) && slot->p_id > 0 && in.count(slot->p_id) == 0)
            fail("a slot held by " + std::to_string(slot->p_id) + ", who is not in" + now);
        if (!Alive(owner) && freed) fail("a gone process's slot left after a freer" + now);
        if (Alive(owner) && slot->p_id < -1) fail("a freer's mark left" + now);
    }
    // Each gone slot freed once: the freers free no more than there were,
    // and two freers alone, none killed, free each.
    int freed_count = 0, freers = 0;
    for (std::size_t r = 0; r < roles.size(); ++r)
        if (roles[r] == FREE_GONE && run.procs[r].state == Proc::ENDED) {
            freed_count += std::max(run.procs[r].end.result, 0);
            ++freers;
        }
    int killed_count = 0;
    for (const Proc& proc : run.procs) killed_count += proc.state == Proc::KILLED ? 1 : 0;
    if (freed_count > people.gone_slots + killed_count)
        fail("the freers freed " + std::to_string(freed_count) + " of " + std::to_string(people.gone_slots) + " gone slots");
    if (!killed && freers == static_cast<int>(roles.size()) && freed_count != people.gone_slots)
        fail("the freers freed " + std::to_string(freed_count) + " of " + std::to_string(people.gone_slots) + " gone slots");
    // Of two registrations of one id, never both refused as in use.
    for (std::size_t r = 0; r < roles.size(); ++r)
        for (std::size_t q = r + 1; q < roles.size(); ++q)
            if (roles[r] == REGISTER_ALICE && roles[q] == roles[r] && run.procs[r].state == Proc::ENDED &&
                run.procs[q].state == Proc::ENDED && run.procs[r].end.result == 0 && run.procs[q].end.result == 0)
                fail("both registrations of one id refused as in use");
    // At most one server serves.
    int serving = 0;
    for (std::size_t r = 0; r < roles.size(); ++r)
        if (Starts(roles[r]) && run.procs[r].state == Proc::ENDED && run.procs[r].end.result == 1) ++serving;
    if (serving > 1) fail("two servers serve" + now);
    // No IPC object leaked: the directory and the queue it names, or less.
    const std::size_t objects = CountIpcObjects();
    const int queue = QueueId(MSQ_KEY);
    if (objects > 2) fail(std::to_string(objects) + " IPC objects" + now);
    // A start killed after it made a queue leaves it under the chat's key,
    // where the next start finds it and records it.
    bool start_killed = false;
    for (std::size_t r = 0; r < roles.size(); ++r)
        if (Starts(roles[r]) && run.procs[r].state == Proc::KILLED) start_killed = true;
    if (queue >= 0 && (!exists || dir.msq_id != queue) && !start_killed) fail("a queue that no directory names" + now);
    if (!exists && objects != 0) fail("an object left without a directory");
    return wrong;
}

// The end of a schedule: every process of it and of its start ended and
// reaped, every IPC object removed.
void EndAll(Run& run, std::vector<pid_t>& kids) {
    for (Proc& proc : run.procs) {
        if (proc.pid > 0 && proc.state != Proc::KILLED) kids.push_back(proc.pid);
        for (int fd : {proc.report_fd, proc.go_fd})
            if (fd >= 0) close(fd);
    }
    for (pid_t kid : kids) KillOne(kid);
    for (pid_t kid : kids)
        if (kid > 0) waitpid(kid, nullptr, 0);
    kids.clear();
    RemoveAllIpcObjects();
}

// The points that op passes alone on start, each with its occurrence.
std::vector<std::pair<std::string, int>> PointsOf(const StartCase& start, OpKind kind) {
    std::vector<pid_t> kids;
    People people;
    start.make(people, kids);
    Run run;
    RunSchedule({{0, {"", 0, false}}}, {kind}, people, run);
    std::vector<std::pair<std::string, int>> points;
    if (!run.passed.empty())
        for (const auto& pass : run.passed[0])
            if (pass.second <= MAX_OCCURRENCE) points.push_back(pass);
    EndAll(run, kids);
    return points;
}

std::string Key(const Schedule& schedule) {
    std::string key;
    for (const Segment& s : schedule)
        key += std::to_string(s.role) + (s.stop.kill ? "k" : ":") + s.stop.point + "/" +
               std::to_string(s.stop.occurrence) + ";";
    return key;
}

// How an exploration went: the schedules run, and each wrong one said.
struct Tally {
    int total = 0;
    int wrong = 0;
    std::vector<std::string> faults;
};

// Runs the schedules of roles on start, and those of every point that a
// role first passes while another is held: that role held there (and killed
// there) in its turn, the held ones released to their ends, then it; until
// no new point is reached.
void Explore(const StartCase& start, const std::vector<OpKind>& roles, std::deque<Schedule> queue,
             std::vector<std::set<std::pair<std::string, int>>> known, Tally& tally) {
    std::set<std::string> queued;
    for (const Schedule& s : queue) queued.insert(Key(s));
    while (!queue.empty()) {
        const Schedule schedule = queue.front();
        queue.pop_front();
        std::vector<pid_t> kids;
        People people;
        start.make(people, kids);
        const Snapshot at_start = Take();
        Run run;
        RunSchedule(schedule, roles, people, run);
        ++tally.total;
        std::string wrong = run.wrong.empty() ? Check(people, roles, schedule, run, at_start) : run.wrong;
        if (!wrong.empty()) {
            std::string results = " [results:";
            for (const Proc& proc : run.procs)
                results += proc.state == Proc::ENDED    ? " " + std::to_string(proc.end.result)
                           : proc.state == Proc::KILLED ? std::string(" killed")
                                                        : std::string(" -");
            ++tally.wrong;
            tally.faults.push_back(Text(schedule, roles) + "; start: " + start.name + ": " + wrong + results + "]");
        }
        // New points, reached while another role was held.
        for (std::size_t i = 0; i < run.passed.size() && run.wrong.empty(); ++i) {
            if (!run.others_held[i]) continue;
            const int role = schedule[i].role;
            for (const auto& pass : run.passed[i]) {
                if (pass.second > MAX_OCCURRENCE || !known[role].insert(pass).second) continue;
                // The processes held at that moment, in the order they came.
                std::vector<int> held;
                std::vector<bool> started(roles.size(), false);
                for (std::size_t j = 0; j < i; ++j) {
                    const int r = schedule[j].role;
                    started[r] = true;
                    held.erase(std::remove(held.begin(), held.end(), r), held.end());
                    if (!schedule[j].stop.point.empty() && run.procs[r].state != Proc::UNSTARTED) held.push_back(r);
                }
                for (bool kill : {false, true}) {
                    Schedule next(schedule.begin(), schedule.begin() + static_cast<long>(i));
                    next.push_back({role, {pass.first, pass.second, kill}});
                    for (int r : held)
                        if (r != role) next.push_back({r, {"", 0, false}});
                    if (!kill) next.push_back({role, {"", 0, false}});
                    for (std::size_t r = 0; r < roles.size(); ++r)
                        if (!started[r] && static_cast<int>(r) != role) next.push_back({static_cast<int>(r), {"", 0, false}});
                    if (queued.insert(Key(next)).second) queue.push_back(next);
                }
            }
        }
        EndAll(run, kids);
    }
}

// The schedules of two roles, A (0) and B (1): each in turn alone; A held at
// each of its points while B runs whole, or killed there; A held and B held
// at each of its points, released in both orders.
void ExplorePair(const StartCase& start, OpKind a, OpKind b, Tally& tally) {
    const auto points_a = PointsOf(start, a);
    const auto points_b = PointsOf(start, b);
    const Stop end{"", 0, false};
    std::deque<Schedule> queue;
    queue.push_back({{0, end}, {1, end}});
    for (const auto& [point, occurrence] : points_a) {
        const Stop at{point, occurrence, false};
        queue.push_back({{0, at}, {1, end}, {0, end}});
        queue.push_back({{0, {point, occurrence, true}}, {1, end}});
        for (const auto& [point_b, occurrence_b] : points_b) {
            const Stop at_b{point_b, occurrence_b, false};
            queue.push_back({{0, at}, {1, at_b}, {0, end}, {1, end}});
            queue.push_back({{0, at}, {1, at_b}, {1, end}, {0, end}});
        }
    }
    std::vector<std::set<std::pair<std::string, int>>> known(2);
    known[0].insert(points_a.begin(), points_a.end());
    known[1].insert(points_b.begin(), points_b.end());
    Explore(start, {a, b}, queue, known, tally);
}

void Tell(const Tally& tally, const char* what) {
    std::printf("%s: %d schedules, %d wrong\n", what, tally.total, tally.wrong);
    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
}

// Each start's exploration of every pair, and its count: the schedules that
// the pause points of the code as it is give. A point removed gives fewer.
struct ExplorationCase {
    const char* start;
    int schedules;
};

void PrintTo(const ExplorationCase& c, std::ostream* os) {
    *os << c.start;
}

class ExplorationTest : public IpcTest, public testing::WithParamInterface<ExplorationCase> {};

const StartCase& StartNamed(const std::string& name) {
    for (const StartCase& start : Starts())
        if (name == start.name) return start;
    std::abort();
}

}  // namespace

// Every pair of operations on one starting directory, every schedule.
TEST_P(ExplorationTest, EveryPairEverySchedule) {
    const StartCase& start = StartNamed(GetParam().start);
    Tally tally;
    // A queue that cannot be made matters only where the chat needs a new one.
    const bool needs_queue = std::string(start.name) == "a gone server and its queue";
    for (const OpCase& a : Ops())
        for (const OpCase& b : Ops())
            if (needs_queue || (a.kind != SERVER_STARTS_NO_QUEUE && b.kind != SERVER_STARTS_NO_QUEUE))
                ExplorePair(start, a.kind, b.kind, tally);
    Tell(tally, start.name);
    EXPECT_GE(tally.total, GetParam().schedules) << "fewer schedules than the pause points give: a point is not reached";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ExplorationTest,
    testing::Values(ExplorationCase{"no directory", 157}, ExplorationCase{"empty", 535},
                    ExplorationCase{"one client", 653}, ExplorationCase{"two clients", 221},
                    ExplorationCase{"a gone client", 1445}, ExplorationCase{"a gone freer's mark", 1507},
                    ExplorationCase{"a gone server", 261}, ExplorationCase{"a gone server and its queue", 1930},
                    ExplorationCase{"a half-made directory", 261},
                    ExplorationCase{"a half-made directory with a client in it", 261}),
    [](const testing::TestParamInfo<ExplorationCase>& info) {
        std::string name;
        for (const char* c = info.param.start; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

namespace {

class InterleavingTest : public IpcTest {};

}  // namespace

// Three at once: two freers, each held at each of its points, while a
// registration runs whole into the slot they free; released in both orders.
TEST_F(InterleavingTest, TwoFreersAndARegistration) {
    Tally tally;
    for (const char* name : {"a gone client", "a gone freer's mark"}) {
        const StartCase& start = StartNamed(name);
        for (OpKind registers : {REGISTER_ALICE, REGISTER_A}) {
            const auto points = PointsOf(start, FREE_GONE);
            const Stop end{"", 0, false};
            std::deque<Schedule> queue;
            for (const auto& [point, occurrence] : points) {
                const Stop at{point, occurrence, false};
                queue.push_back({{0, {point, occurrence, true}}, {1, end}, {2, end}});
                queue.push_back({{0, at}, {1, end}, {2, end}, {0, end}});
                for (const auto& [point_b, occurrence_b] : points) {
                    const Stop at_b{point_b, occurrence_b, false};
                    queue.push_back({{0, at}, {1, at_b}, {2, end}, {0, end}, {1, end}});
                    queue.push_back({{0, at}, {1, at_b}, {2, end}, {1, end}, {0, end}});
                }
            }
            std::vector<std::set<std::pair<std::string, int>>> known(3);
            known[0].insert(points.begin(), points.end());
            known[1].insert(points.begin(), points.end());
            Explore(start, {FREE_GONE, FREE_GONE, registers}, queue, known, tally);
        }
    }
    Tell(tally, "two freers and a registration");
    EXPECT_GE(tally.total, 232) << "fewer schedules than the pause points give: a point is not reached";
}

namespace {

// The schedules where a gone process's pid comes back, run as the init of a
// pid namespace of its own, where the next pid can be chosen (docs/tests.md).
// What the exploration found goes to out: its count, its wrong ones, then a
// line for each. Ends 0, or 77 when the namespace cannot be had.
[[noreturn]] void ReusedPidInit(int out) {
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", 0, nullptr) != 0 || access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
        _exit(77);
    const Stop end{"", 0, false};
    const auto at = [](const char* point, int occurrence = 1) { return Stop{point, occurrence, false}; };
    Tally tally;
    // A client killed without its goodbye, slot 1, whose pid comes back.
    const StartCase gone_client{"a gone client whose pid comes back", [](People& p, std::vector<pid_t>& k) {
                                    LiveServer(p, k);
                                    p.reused = ReapedPid();
                                    p.ids[p.reused] = "ghost";
                                    SetSlot(&ProcessDir::proc1, ProcessInfoFactory(p.reused, "ghost"));
                                    p.gone_slots = 1;
                                }};
    // Roles: two freers, the client with the gone pid, its leave, another
    // client, its end, a third freer.
    const std::vector<OpKind> roles = {FREE_GONE,    FREE_GONE,   REUSED_REGISTERS, REUSED_LEAVES,
                                       REGISTER_A,   REUSED_ENDS, FREE_GONE};
    std::deque<Schedule> queue = {
        // The first freer finds the client gone and is held; the second frees
        // the slot, the client with that pid claims it; the first's swap then
        // takes a live client's slot, and its second look gives it back.
        {{0, at("slot-gone-seen")}, {1, end}, {2, end}, {0, end}, {3, end}},
        // The same, the first held after its swap while the client leaves.
        {{0, at("slot-gone-seen")}, {1, end}, {2, end}, {0, at("slot-marked")}, {3, end}, {0, end}},
        // The client leaves, its name cleared, when the first freer swaps;
        // another client registers, the first's process ends, a freer runs.
        {{0, at("slot-gone-seen")}, {1, end}, {2, end}, {3, at("slot-free")}, {0, at("slot-marked")}, {3, end},
         {4, end}, {5, end}, {0, end}, {6, end}},
        {{0, at("slot-gone-seen")}, {1, end}, {2, end}, {3, at("slot-own-marked")}, {0, at("slot-marked")},
         {3, end}, {4, end}, {5, end}, {0, end}, {6, end}},
        {{0, at("slot-gone-seen")}, {1, end}, {2, end}, {3, at("slot-free")}, {0, end}, {3, end}, {4, end},
         {5, end}, {6, end}},
    };
    std::vector<std::set<std::pair<std::string, int>>> known(roles.size());
    for (const Schedule& schedule : queue)
        for (const Segment& segment : schedule)
            if (!segment.stop.point.empty()) known[segment.role].insert({segment.stop.point, segment.stop.occurrence});
    Explore(gone_client, roles, queue, known, tally);
    // A server whose pid is the gone server's takes the chat over.
    const StartCase gone_server{"a gone server whose pid comes back", [](People& p, std::vector<pid_t>& k) {
                                    p.reused = ReapedPid();
                                    ShmInit(p.reused);
                                    Abby(p, k);
                                }};
    Explore(gone_server, {REUSED_SERVER_STARTS, REGISTER_A}, {{{0, end}, {1, end}}}, {{}, {}}, tally);
    std::string text = std::to_string(tally.total) + " " + std::to_string(tally.wrong) + "\n";
    for (const std::string& fault : tally.faults) text += fault + "\n";
    (void)!write(out, text.data(), text.size());
    _exit(0);
}

}  // namespace

// A freer, a second freer, a client that got the gone client's pid, its
// leave and another client; and a server with the gone server's pid.
TEST_F(InterleavingTest, PidsThatComeBack) {
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t outer = fork();
    if (outer == 0) {
        close(result[0]);
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
        const pid_t init = fork();
        if (init == 0) ReusedPidInit(result[1]);
        int status = 0;
        if (init < 0 || waitpid(init, &status, 0) != init) _exit(77);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    close(result[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    close(result[0]);
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no pid namespace whose next pid this account may choose";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the namespace's init failed";
    Tally tally;
    std::sscanf(text.c_str(), "%d %d", &tally.total, &tally.wrong);
    std::size_t at = text.find('\n');
    for (std::size_t next; at != std::string::npos && (next = text.find('\n', at + 1)) != std::string::npos; at = next)
        tally.faults.push_back(text.substr(at + 1, next - at - 1));
    Tell(tally, "pids that come back");
    EXPECT_GE(tally.total, 34) << "fewer schedules than the pause points give: a point is not reached";
    RemoveAllIpcObjects();
}
