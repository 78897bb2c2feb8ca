// Instructions (callgrind's Ir) that server and client run, beside the bare C
// chat's: per word sent, record shown, notice printed (a long run less a short
// one) and at start-up. BENCH_SHORT=1: short runs; BENCH_KEEP=1: keep the files.

#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chat_records.h"
#include "ipc_msq.h"
#include "private_ns.h"
#include "procs.h"
#include "pty.h"

namespace {

constexpr auto VALGRIND_WAIT = 4 * LONG_WAIT;

struct Kind {
    const char* name;    // "chat" or "bare"
    const char* server;  // program names in the build directory
    const char* client;
    key_t msq_key;
    int lines_per_cycle;  // the server's lines for a cycle of four notices from senders in no slot
};
// The chat's server pairs only clients that hold a slot, so its cycle has no pair line.
const Kind KINDS[] = {{"chat", "server", "client", 555567, 4}, {"bare", "bare_server", "bare_client", 655567, 5}};

std::string program_dir;
std::string out_dir;  // callgrind's files

void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_counted: %s\n", what.c_str());
    std::exit(1);
}

// The argument vector that runs program under callgrind, its files named by
// process id in out_dir under tag; dump_at_read ends the first part at the
// first read(2), so that part is the start-up.
std::vector<std::string> Callgrind(const std::string& tag, const std::string& program, std::vector<std::string> args,
                                   bool dump_at_read = false) {
    std::vector<std::string> argv = {VALGRIND_PROGRAM, "-q", "--tool=callgrind", "--vgdb=no",
                                     "--log-file=" + out_dir + "/" + tag + ".log.%p",
                                     "--callgrind-out-file=" + out_dir + "/" + tag + ".%p"};
    if (dump_at_read) argv.push_back("--dump-before=read");
    argv.push_back(program_dir + "/" + program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// argv[0] is the program's path; the program sees its file name there.
std::unique_ptr<Terminal> Start(std::vector<std::string> argv) {
    const std::string program = argv[0];
    argv[0] = std::filesystem::path(program).filename();
    return std::make_unique<Terminal>(program, argv);
}

// The instructions that callgrind counted for process pid under tag: every
// part (each dump and the last), and the first part alone.
struct Counted {
    long long total = 0;
    long long first_part = 0;
};
Counted Read(const std::string& tag, pid_t pid) {
    Counted counted;
    const std::string stem = tag + "." + std::to_string(pid);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
        const std::string file = entry.path().filename();
        if (file != stem && file.rfind(stem + ".", 0) != 0) continue;
        std::ifstream in(entry.path());
        std::string line;
        long long part = 0, summary = -1;
        while (std::getline(in, line)) {
            if (line.rfind("part: ", 0) == 0) part = std::atoll(line.c_str() + 6);
            if (line.rfind("summary: ", 0) == 0) summary = std::atoll(line.c_str() + 9);
        }
        if (summary < 0) Fail("no summary in " + file);
        counted.total += summary;
        if (part == 1) counted.first_part = summary;
        found = true;
    }
    if (!found) Fail("callgrind wrote nothing for " + stem);
    return counted;
}

// Puts the records on the queue in batches that fit it (seven chat records),
// each once the only receiver named has taken the batch before.
void Feed(int msq_id, pid_t receiver, const std::vector<ChatMsg>& records) {
    for (std::size_t first = 0; first < records.size(); first += 7) {
        if (!WaitUntil([&] { return QueueCount(msq_id) == 0; }, VALGRIND_WAIT) ||
            !WaitBlockedInMsgrcv(receiver, VALGRIND_WAIT))
            Fail("the receiver does not take the records");
        for (std::size_t i = first; i < records.size() && i < first + 7; ++i)
            if (msgsnd(msq_id, &records[i], MSQ_BODY_SIZE, IPC_NOWAIT) != 0) Fail("a record does not fit the queue");
    }
    if (!WaitUntil([&] { return QueueCount(msq_id) == 0; }, VALGRIND_WAIT) ||
        !WaitBlockedInMsgrcv(receiver, VALGRIND_WAIT))
        Fail("the receiver does not take the records");
}

void NewNamespace() {
    if (unshare(CLONE_NEWIPC) != 0) Fail("no IPC namespace of its own");
}

std::unique_ptr<Terminal> PlainServer(const Kind& kind) {
    auto server = Start({program_dir + "/" + kind.server});
    if (!server->WaitFor("! Chatting server started !") || !WaitBlockedInMsgrcv(server->Pid()))
        Fail(std::string(kind.name) + ": the server does not start");
    return server;
}

// A client's terminal once its prompt shows and its receiver waits; the
// receiver's process id in receiver.
std::unique_ptr<Terminal> StartClient(const std::vector<std::string>& argv, pid_t& receiver) {
    auto client = Start(argv);
    if (!client->WaitFor("CHAT> ", 1, VALGRIND_WAIT)) Fail("a client does not start: " + client->Screen());
    receiver = WaitOnlyChild(client->Pid(), VALGRIND_WAIT);
    if (receiver < 0 || !WaitBlockedInMsgrcv(receiver, VALGRIND_WAIT)) Fail("a client's receiver does not wait");
    return client;
}

void Leave(Terminal& client) {
    client.TypeLine("exit");
    if (client.WaitExit(VALGRIND_WAIT) != 0) Fail("a client does not leave");
}

void StopServer(Terminal& server) {
    server.Signal(SIGINT);
    if (server.WaitExit(VALGRIND_WAIT) != 0) Fail("the server does not stop");
}

struct SenderRun {
    long long total;
    long long startup;
};

// Alice, under callgrind, types words, each once everything waits. Bob is a
// plain client: alice's look needs his sender and receiver in /proc.
SenderRun Words(const Kind& kind, int words) {
    NewNamespace();
    const std::string tag = std::string(kind.name) + "-words-" + std::to_string(words);
    auto server = PlainServer(kind);
    pid_t bob_receiver, alice_receiver;
    auto bob = StartClient({program_dir + "/" + kind.client, "bob"}, bob_receiver);
    auto alice = StartClient(Callgrind(tag, kind.client, {"alice"}, true), alice_receiver);
    const pid_t alice_pid = alice->Pid();
    const auto idle = [&] {
        return WaitUntil([&] { return WaitsForInput(alice_pid); }, VALGRIND_WAIT) &&
               WaitBlockedInMsgrcv(server->Pid(), VALGRIND_WAIT) &&
               WaitBlockedInMsgrcv(alice_receiver, VALGRIND_WAIT) && WaitBlockedInMsgrcv(bob_receiver, VALGRIND_WAIT);
    };
    for (int i = 0; i < words; ++i) {
        if (!idle()) Fail("the chat does not come back to waiting");
        alice->TypeLine("hello");
        bob->Screen();
    }
    if (!idle()) Fail("the chat does not come back to waiting");
    Leave(*bob);
    Leave(*alice);
    StopServer(*server);
    const Counted counted = Read(tag, alice_pid);
    return {counted.total, counted.first_part};
}

// Bob's receiver, under callgrind, takes chat lines of alice's while the
// server is stopped, and shows each.
long long Records(const Kind& kind, int records) {
    NewNamespace();
    const std::string tag = std::string(kind.name) + "-records-" + std::to_string(records);
    // The server is stopped before bob starts, so that bob's receiver takes
    // every copy of bob's arrival, in every run alike (the chat's two, after
    // its bound for the stopped server; the bare chat's three).
    auto server = PlainServer(kind);
    if (!StopProcess(server->Pid())) Fail("the server does not stop");
    pid_t receiver;
    auto bob = StartClient(Callgrind(tag, kind.client, {"bob"}), receiver);
    const int msq_id = msgget(kind.msq_key, 0);
    Feed(msq_id, receiver, std::vector<ChatMsg>(records, MakeChat(CHAT_LINE, "alice", "hello")));
    const int shown = bob->Count("\n[alice]: hello\n");
    if (shown != records) Fail(std::string(kind.name) + ": bob's screen shows " + std::to_string(shown) + " lines");
    ContinueProcess(server->Pid());
    Leave(*bob);
    StopServer(*server);
    return Read(tag, receiver).total;
}

// The server alone, under callgrind, takes notices: alice and bob arrive,
// both leave, and again (lines_per_cycle lines every four notices).
long long Notices(const Kind& kind, int notices) {
    NewNamespace();
    const std::string tag = std::string(kind.name) + "-notices-" + std::to_string(notices);
    auto server = Start(Callgrind(tag, kind.server, {}));
    if (!server->WaitFor("! Chatting server started !", 1, VALGRIND_WAIT)) Fail("the server does not start");
    const ChatMsg cycle[] = {MakeChat(CHAT_ENTERED, "alice", "startup"), MakeChat(CHAT_ENTERED, "bob", "startup"),
                             MakeChat(CHAT_DISCONNECT, "STRANGER", "exit"), MakeChat(CHAT_DISCONNECT, "STRANGER", "exit")};
    std::vector<ChatMsg> records;
    for (int i = 0; i < notices; ++i) records.push_back(cycle[i % 4]);
    Feed(msgget(kind.msq_key, 0), server->Pid(), records);
    const int lines = server->Count("# [");
    if (lines != notices / 4 * kind.lines_per_cycle) Fail(std::string(kind.name) + ": the server printed " + std::to_string(lines));
    const pid_t pid = server->Pid();
    StopServer(*server);
    return Read(tag, pid).total;
}

// A count with a comma between thousands.
std::string Thousands(double value) {
    long long left = static_cast<long long>(value + 0.5);
    std::string text;
    do {
        char group[8];
        std::snprintf(group, sizeof group, left >= 1000 ? ",%03lld" : "%lld", left % 1000);
        text = group + text;
        left /= 1000;
    } while (left > 0);
    return text;
}

}  // namespace

int main(int, char** argv) {
    const std::string valgrind = VALGRIND_PROGRAM;
    if (valgrind.empty() || access(valgrind.c_str(), X_OK) != 0) {
        std::printf("bench_counted: valgrind is not installed: no instruction counts\n");
        return 0;
    }
    EnterPrivateIpcNamespace();
    program_dir = argv[0];
    program_dir = program_dir.find('/') == std::string::npos ? "." : program_dir.substr(0, program_dir.rfind('/'));
    char dir[] = "/tmp/ipcchat-cost-XXXXXX";
    if (mkdtemp(dir) == nullptr) Fail("no directory for callgrind's files");
    out_dir = dir;

    const bool short_mode = std::getenv("BENCH_SHORT") != nullptr;
    const int few = short_mode ? 4 : 40, many = short_mode ? 8 : 240;

    struct Figures {
        double word, record, notice, startup;
    } figures[2];
    // Each figure: a long run less a short one, over the difference of their
    // units, so that start-up and leaving cancel.
    for (int k = 0; k < 2; ++k) {
        const Kind& kind = KINDS[k];
        const SenderRun short_words = Words(kind, few), long_words = Words(kind, many);
        figures[k].word = double(long_words.total - short_words.total) / (many - few);
        figures[k].startup = double(short_words.startup);
        if (long_words.startup != short_words.startup)
            std::printf("note: %s start-up differs between runs: %lld and %lld\n", kind.name, short_words.startup,
                        long_words.startup);
        figures[k].record = double(Records(kind, many) - Records(kind, few)) / (many - few);
        figures[k].notice = double(Notices(kind, many) - Notices(kind, few)) / (many - few);
    }
    if (std::getenv("BENCH_KEEP") != nullptr) std::printf("callgrind's files are kept in %s\n", out_dir.c_str());
    else std::filesystem::remove_all(out_dir);

    std::printf("\nInstructions executed in user space (callgrind), the chat beside the bare C chat%s\n",
                short_mode ? "  (short run: not judged)" : "");
    std::printf("%-40s %12s %12s %8s %8s\n", "per", "chat", "bare", "ratio", "goal");
    const struct {
        const char* name;
        double chat, bare, goal;
    } rows[] = {
        {"word sent by the sender", figures[0].word, figures[1].word, 1.5},
        {"record received and shown by a receiver", figures[0].record, figures[1].record, 1.3},
        {"notice received and printed by the server", figures[0].notice, figures[1].notice, 1.3},
        {"client start-up to the first prompt", figures[0].startup, figures[1].startup, 1.1},
    };
    for (const auto& row : rows) {
        const double ratio = row.chat / row.bare;
        std::printf("%-40s %12s %12s %8.2f %8.2f%s\n", row.name, Thousands(row.chat).c_str(),
                    Thousands(row.bare).c_str(), ratio, row.goal,
                    short_mode ? "" : (ratio <= row.goal ? "  met" : "  MISSED"));
    }
    return 0;
}
