// The directory operations and SendMsg (".../real") beside the bare system
// calls of their algorithm, inline here (".../bare"), all repetitions shuffled
// so both see one machine; medians' ratio against a goal. BENCH_SHORT=1: brief.

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chatsend.h"
#include "ipc_msq.h"
#include "private_ns.h"
#include "procdir.h"

namespace {

constexpr int OTHER_PID = 424242;  // the process id of a client registered for the figures
constexpr int OWN_PID = 434343;

// ---- The directory as the figures need it ----------------------------------

ProcessDir* AttachDirectory() {
    void* address = shmat(shmget(SHM_KEY, SHM_SIZE, IPC_EXCL), nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "the directory cannot be attached\n");
        std::exit(1);
    }
    return static_cast<ProcessDir*>(address);
}

void SetSlot(ProcessInfo& slot, int pid, const char* name) {
    slot.p_id = pid;
    std::memset(slot.p_name, 0, sizeof slot.p_name);
    std::strncpy(slot.p_name, name, sizeof slot.p_name - 1);
}

// Slot 1 "alice", slot 2 as given.
void SetSlots(int pid2, const char* name2) {
    ProcessDir* dir = AttachDirectory();
    SetSlot(dir->proc1, OTHER_PID, "alice");
    SetSlot(dir->proc2, pid2, name2);
    shmdt(dir);
}

// ---- The queue: SendMsg fills it, and it is emptied outside the timing -----

// Records that the queue takes before it must be emptied.
int queue_room = 0;

void MakeQueueRoom() {
    const int msq_id = MsqCreate();
    msqid_ds info{};
    msgctl(msq_id, IPC_STAT, &info);
    info.msg_qbytes = 600 * MSQ_BODY_SIZE;
    if (msgctl(msq_id, IPC_SET, &info) != 0) msgctl(msq_id, IPC_STAT, &info);  // keep the default
    queue_room = static_cast<int>(info.msg_qbytes / MSQ_BODY_SIZE);
}

void EmptyQueue() {
    const int msq_id = MsqCreate();
    ChatMsg msg;
    while (msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, IPC_NOWAIT) >= 0) {
    }
}

// Runs one iteration of a sender; every so many iterations, outside the
// timing, empties the queue so that every send finds room.
template <typename Send>
void SendLoop(benchmark::State& state, Send send) {
    EmptyQueue();
    int queued = 0;
    for (auto _ : state) {
        if (queued + 3 > queue_room) {
            state.PauseTiming();
            EmptyQueue();
            queued = 0;
            state.ResumeTiming();
        }
        send();
        queued += 3;
    }
    EmptyQueue();
}

// ---- The bare system calls, inline ----------------------------------------

// SelectMsqId: the existence probe, the lookup, attach, read, detach.
int BareSelectMsqId() {
    if (shmget(SHM_KEY, SHM_SIZE, IPC_EXCL) < 0) return -1;
    void* address = shmat(shmget(SHM_KEY, SHM_SIZE, IPC_EXCL), nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return -1;
    const int msq_id = static_cast<const ProcessDir*>(address)->msq_id;
    shmdt(address);
    return msq_id;
}

void BareFill(ProcessInfo* slot, int pid, const char* name) {
    ProcessInfo info;
    std::memset(&info, 0, sizeof info);
    info.p_id = pid;
    std::strncpy(info.p_name, name, USER_ID_MAX);
    *slot = info;
}

// InsertProcessStatus: lookup, attach, compare both names, take a free slot,
// detach.
int BareInsert(int pid, const char* name) {
    void* address = shmat(shmget(SHM_KEY, SHM_SIZE, IPC_EXCL), nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return -1;
    ProcessDir* dir = static_cast<ProcessDir*>(address);
    int result = 1;
    if (std::strncmp(dir->proc1.p_name, name, sizeof dir->proc1.p_name) == 0 ||
        std::strncmp(dir->proc2.p_name, name, sizeof dir->proc2.p_name) == 0) {
        result = 0;
    } else if (dir->proc1.p_id == -1) {
        BareFill(&dir->proc1, pid, name);
    } else if (dir->proc2.p_id == -1) {
        BareFill(&dir->proc2, pid, name);
    } else {
        result = -1;
    }
    shmdt(address);
    return result;
}

// RemoveProcessStatus: lookup, attach, find the pid, free its slot, detach.
int BareRemove(int pid) {
    void* address = shmat(shmget(SHM_KEY, SHM_SIZE, IPC_EXCL), nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return -1;
    ProcessDir* dir = static_cast<ProcessDir*>(address);
    int result = 1;
    if (dir->proc1.p_id == pid) {
        BareFill(&dir->proc1, -1, "");
    } else if (dir->proc2.p_id == pid) {
        BareFill(&dir->proc2, -1, "");
    } else {
        result = -1;
    }
    shmdt(address);
    return result;
}

// SelectOtherSender: lookup, attach, compare, copy the other name out, detach.
void BareOtherSender(const char* own, char (&out)[USER_ID_MAX + 1]) {
    void* address = shmat(shmget(SHM_KEY, SHM_SIZE, IPC_EXCL), nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        std::strcpy(out, "UNKNOWN");
        return;
    }
    const ProcessDir* dir = static_cast<const ProcessDir*>(address);
    const char* other = nullptr;
    if (std::strncmp(dir->proc1.p_name, own, sizeof dir->proc1.p_name) == 0)
        other = dir->proc2.p_name;
    else if (std::strncmp(dir->proc2.p_name, own, sizeof dir->proc2.p_name) == 0)
        other = dir->proc1.p_name;
    if (other == nullptr) {
        std::strcpy(out, "UNKNOWN");
    } else {
        const std::size_t n = strnlen(other, USER_ID_MAX);
        std::memcpy(out, other, n);
        out[n] = '\0';
    }
    shmdt(address);
}

// SendMsg: a record filled once (each byte written once: its fields, zeros
// past their text), and three look-ups and sends.
void BareSend(const char* sender, const char* text) {
    ChatMsg msg;
    msg.msgtype = 1;
    msg.status = CHAT_LINE;
    std::memset(msg.reserved, 0, sizeof msg.reserved);
    const std::size_t sender_length = strnlen(sender, sizeof msg.sender - 1);
    std::memcpy(msg.sender, sender, sender_length);
    std::memset(msg.sender + sender_length, 0, sizeof msg.sender - sender_length);
    const std::size_t text_length = strnlen(text, sizeof msg.text - 1);
    std::memcpy(msg.text, text, text_length);
    std::memset(msg.text + text_length, 0, sizeof msg.text - text_length);
    for (int copy = 0; copy < 3; ++copy) msgsnd(BareSelectMsqId(), &msg, MSQ_BODY_SIZE, IPC_NOWAIT);
}

// ---- The figures -----------------------------------------------------------

void SelectMsqIdReal(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SelectMsqId());
}
void SelectMsqIdBare(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(BareSelectMsqId());
}

// Slot 1 taken, slot 2 free: the registration compares both names and takes
// slot 2, and the removal passes slot 1 and frees slot 2 (the longest paths).
void InsertRemoveReal(benchmark::State& state) {
    SetSlots(-1, "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(InsertProcessStatus(OWN_PID, "bob"));
        benchmark::DoNotOptimize(RemoveProcessStatus(OWN_PID));
    }
}
void InsertRemoveBare(benchmark::State& state) {
    SetSlots(-1, "");
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareInsert(OWN_PID, "bob"));
        benchmark::DoNotOptimize(BareRemove(OWN_PID));
    }
}

// "bob" in slot 2: the look-up passes slot 1 and copies out slot 1's name.
void OtherSenderReal(benchmark::State& state) {
    SetSlots(OWN_PID, "bob");
    for (auto _ : state) {
        UserName name = SelectOtherSender("bob");
        benchmark::DoNotOptimize(name.name);
    }
}
void OtherSenderBare(benchmark::State& state) {
    SetSlots(OWN_PID, "bob");
    for (auto _ : state) {
        char name[USER_ID_MAX + 1];
        BareOtherSender("bob", name);
        benchmark::DoNotOptimize(name);
    }
}

void SendMsgReal(benchmark::State& state) {
    SendLoop(state, [] { SendMsg(1, "alice", "hello", CHAT_LINE); });
}
void SendMsgBare(benchmark::State& state) {
    SendLoop(state, [] { BareSend("alice", "hello"); });
}

// ---- The ratios ------------------------------------------------------------

// Collects the median of every benchmark while the console shows them all.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ns;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_ns[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
};

struct Pair {
    const char* figure;
    const char* name;  // benchmarks name/real and name/bare
    double goal;
};

}  // namespace

int main(int argc, char** argv) {
    EnterPrivateIpcNamespace();
    if (ShmInit(getpid()) < 0 || SelectMsqId() < 0) {
        std::fprintf(stderr, "the directory and the queue cannot be made\n");
        return 1;
    }
    MakeQueueRoom();

    const Pair pairs[] = {
        {"SelectMsqId", "SelectMsqId", 1.10},
        {"InsertProcessStatus + RemoveProcessStatus", "InsertRemove", 1.10},
        {"SelectOtherSender", "SelectOtherSender", 1.10},
        {"SendMsg (three look-ups and sends)", "SendMsg", 1.10},
    };
    benchmark::RegisterBenchmark("SelectMsqId/real", SelectMsqIdReal);
    benchmark::RegisterBenchmark("SelectMsqId/bare", SelectMsqIdBare);
    benchmark::RegisterBenchmark("InsertRemove/real", InsertRemoveReal);
    benchmark::RegisterBenchmark("InsertRemove/bare", InsertRemoveBare);
    benchmark::RegisterBenchmark("SelectOtherSender/real", OtherSenderReal);
    benchmark::RegisterBenchmark("SelectOtherSender/bare", OtherSenderBare);
    benchmark::RegisterBenchmark("SendMsg/real", SendMsgReal);
    benchmark::RegisterBenchmark("SendMsg/bare", SendMsgBare);

    // The defaults of a run; arguments given on the command line come later
    // and win.
    const bool short_mode = std::getenv("BENCH_SHORT") != nullptr;
    std::vector<std::string> options = {
        argv[0],
        "--benchmark_enable_random_interleaving=true",
        short_mode ? "--benchmark_repetitions=2" : "--benchmark_repetitions=60",
        short_mode ? "--benchmark_min_time=0.005" : "--benchmark_min_time=0.05",
        "--benchmark_report_aggregates_only=true",
    };
    for (int i = 1; i < argc; ++i) options.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& option : options) args.push_back(option.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    MsqDrop();
    ShmDrop();

    std::printf("\n%-44s %12s %12s %7s %6s\n", "figure (median)", "real ns", "bare ns", "ratio", "goal");
    for (const Pair& pair : pairs) {
        const std::string name = pair.name;
        const auto real = reporter.median_ns.find(name + "/real");
        const auto bare = reporter.median_ns.find(name + "/bare");
        if (real == reporter.median_ns.end() || bare == reporter.median_ns.end()) continue;
        const double ratio = real->second / bare->second;
        std::printf("%-44s %12.0f %12.0f %7.3f %6.2f%s\n", pair.figure, real->second, bare->second, ratio, pair.goal,
                    short_mode ? "  (short run: not judged)" : (ratio <= pair.goal ? "  met" : "  MISSED"));
    }
    return 0;
}
