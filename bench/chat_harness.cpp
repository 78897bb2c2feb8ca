// The shared part of bench_chat: the kinds of chat, their servers and
// clients, their screens, their cores, and the figures and tables.

#include "chat_harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

using std::chrono::duration;

// Does not return, so callers carry on after a failed check without an else branch.
void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_chat: %s\n", what.c_str());
    std::exit(1);
}

Options ReadOptions() {
    Options options;
    // Only the presence of the variable counts, so BENCH_SHORT=0 also gives a short run; BENCH_PIN
    // is read the same way.
    options.short_mode = std::getenv("BENCH_SHORT") != nullptr;
    options.judged = options.short_mode ? "  (short run: not judged)" : "";
    options.judge = !options.short_mode;
    const char* only = std::getenv("BENCH_ONLY");
    options.only_typed = only != nullptr && std::string_view(only) == "typed";
    options.pin_roles = std::getenv("BENCH_PIN") != nullptr;
    if (const char* landed = std::getenv("BENCH_LANDED"); landed != nullptr) options.landed = landed;
    return options;
}

std::vector<Kind> MakeKinds(const std::string& argv0, const Options& options) {
    // Kept open for the life of the driver, because each Kind carries this number and
    // InKindNamespace returns through it. O_CLOEXEC keeps the descriptor out of the programs that
    // are started.
    const int home_ns = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (home_ns < 0) Fail("cannot open the driver's IPC namespace");
    std::string dir = argv0;
    // The chat programs are looked for beside the driver: "build/bench_chat" gives "build", and a
    // name without a slash gives ".".
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));

    // A namespace descriptor of -1 means the kind runs in the driver's own namespace. These two
    // can share it because their keys differ. The chat must stay first, since the judged tables
    // read index 0.
    std::vector<Kind> kinds = {{"chat", dir + "/server", dir + "/client", 555567, 555556, -1, home_ns},
                               {"bare", dir + "/bare_server", dir + "/bare_client", 655567, 655556, -1, home_ns}};
    if (const std::string& landed = options.landed; !landed.empty()) {
        Kind kind{"landed", landed + "/server", landed + "/client", 555567, 555556, -1, home_ns};
        for (const std::string& program : {kind.server_program, kind.client_program})
            if (access(program.c_str(), X_OK) != 0) Fail("BENCH_LANDED: no program " + program);
        // An IPC namespace of its own: it uses the chat's keys.
        if (unshare(CLONE_NEWIPC) != 0) Fail("no IPC namespace for the landed version");
        // After unshare this path names the new namespace. The open descriptor keeps that
        // namespace alive once setns has taken the driver back and no process is left in it.
        kind.ns_fd = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
        if (kind.ns_fd < 0 || setns(home_ns, CLONE_NEWIPC) != 0) Fail("cannot keep the landed version's namespace");
        kinds.push_back(kind);
    }
    return kinds;
}

// Moves the calling thread into the kind's namespace until the end of the scope; with ns_fd -1
// both ends do nothing. The destructor goes to the home namespace, not to the one before, so a
// guard inside another would leave the rest of the outer scope at home.
InKindNamespace::InKindNamespace(const Kind& kind) : ns_(kind.ns_fd), home_(kind.home_ns) {
    if (ns_ >= 0 && setns(ns_, CLONE_NEWIPC) != 0) Fail("cannot enter the IPC namespace of " + kind.name);
}

InKindNamespace::~InKindNamespace() {
    if (ns_ >= 0 && setns(home_, CLONE_NEWIPC) != 0) Fail("cannot come back to the driver's IPC namespace");
}

// ---- starting and ending -----------------------------------------------------

namespace {

// A child process inherits the IPC namespace of the thread that forks it, so the guard has to
// stand while the Terminal is made. It is destroyed only after the return value is built.
std::unique_ptr<Terminal> StartIn(const Kind& kind, const std::string& program, std::vector<std::string> argv) {
    InKindNamespace in(kind);
    return std::make_unique<Terminal>(program, std::move(argv));
}

}  // namespace

// The text from Screen is dropped; the call itself is what is wanted. Clients that have not been
// started are null and are passed over.
void PumpAll(std::vector<Chat>& chats) {
    for (Chat& chat : chats)
        for (Terminal* terminal : {chat.server.get(), chat.alice.get(), chat.bob.get()})
            if (terminal != nullptr) terminal->Screen();
}

bool QueueEmpty(const Chat& chat) {
    InKindNamespace in(*chat.kind);
    msqid_ds stat{};
    // With flags 0 msgget only looks the queue up and never creates it. If there is none, msgctl
    // fails on the id -1 and the answer is false, the same as for a queue that still holds
    // messages.
    return msgctl(msgget(chat.kind->msq_key, 0), IPC_STAT, &stat) == 0 && stat.msg_qnum == 0;
}

bool WaitIdle(Chat& chat) {
    // Both clients must have been started. The queue is not looked at here, so callers that need
    // it empty test QueueEmpty as well.
    for (pid_t sender : {chat.alice->Pid(), chat.bob->Pid()})
        if (!WaitUntil([sender] { return WaitsForInput(sender); })) return false;
    return WaitBlockedInMsgrcv(chat.server->Pid()) && WaitBlockedInMsgrcv(chat.alice_receiver) &&
           WaitBlockedInMsgrcv(chat.bob_receiver);
}

// The form for a chat with only some of its processes, such as the server alone after both clients
// left. The queue comes last: a receiver blocked in msgrcv may be waiting for another message type
// while messages are still queued.
bool AllWait(Chat& chat, std::initializer_list<pid_t> senders, std::initializer_list<pid_t> receivers) {
    for (pid_t sender : senders)
        if (!WaitUntil([sender] { return WaitsForInput(sender); })) return false;
    for (pid_t pid : receivers)
        if (!WaitBlockedInMsgrcv(pid)) return false;
    return WaitUntil([&] { return QueueEmpty(chat); });
}

// On false the terminal is already set but the receiver may still be -1, so the pid must not be
// used. The prompt is awaited first, and then the client's one child process is taken as its
// receiver.
bool StartClient(Chat& chat, const char* user, std::unique_ptr<Terminal>& terminal, pid_t& receiver,
                 Clock::duration timeout) {
    terminal = StartIn(*chat.kind, chat.kind->client_program, {"client", user});
    receiver = -1;
    if (!terminal->WaitFor("CHAT> ", 1, timeout)) return false;
    receiver = WaitOnlyChild(terminal->Pid(), 2s);
    return receiver > 0;
}

void StartBob(Chat& chat) {
    if (!StartClient(chat, "bob", chat.bob, chat.bob_receiver)) Fail(std::string(chat.name()) + ": bob did not start");
}

void StartServer(Chat& chat) {
    chat.server = StartIn(*chat.kind, chat.kind->server_program, {"server"});
    // Both conditions are needed: the line alone could appear before the server has reached
    // msgrcv, and a client started next should find it waiting.
    if (!chat.server->WaitFor("! Chatting server started !") || !WaitBlockedInMsgrcv(chat.server->Pid()))
        Fail(std::string(chat.name()) + ": no server");
}

void StartChat(Chat& chat) {
    StartServer(chat);
    if (!StartClient(chat, "alice", chat.alice, chat.alice_receiver))
        Fail(std::string(chat.name()) + ": alice did not start");
    // Alice's arrival is dealt with completely before bob starts, so the two arrivals cannot
    // overlap. WaitIdle cannot be used yet because it needs both clients.
    if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
        Fail(std::string(chat.name()) + ": the chat does not come to rest");
    StartBob(chat);
    if (!WaitIdle(chat)) Fail(std::string(chat.name()) + ": the receivers do not wait");
}

// Both clients are told to leave before either is waited for, and the server is interrupted only
// when they are gone. A missing client is skipped, but the server must exist.
void EndChat(Chat& chat) {
    if (chat.alice) chat.alice->TypeLine("exit");
    if (chat.bob) chat.bob->TypeLine("exit");
    if (chat.alice) chat.alice->WaitExit();
    if (chat.bob) chat.bob->WaitExit();
    chat.server->Interrupt();
    chat.server->WaitExit();
}

// ---- screens and lines -------------------------------------------------------

int CountIn(const std::string& screen, const std::string& text) {
    int n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
}

int Shown(Chat& chat, const std::string& word) {
    // The newline is part of the match, so the word must end its line on bob's screen.
    return chat.bob->Count("[alice]: " + word + "\n");
}

// Adds to the totals already in delivery. Three words shown 0, 1 and 2 times add 3 to typed, 2 to
// at_least_once and 1 to exactly_once.
void Count(Chat& chat, const std::vector<std::string>& words, Delivery& delivery) {
    for (const std::string& word : words) {
        const int shown = Shown(chat, word);
        ++delivery.typed;
        if (shown >= 1) ++delivery.at_least_once;
        if (shown == 1) ++delivery.exactly_once;
    }
}

void Settle(std::vector<Chat>& chats, Chat& chat) {
    // The result is ignored on purpose of the count: a chat that does not come to rest is counted
    // as its screen stands. The 300 ms that follow give late copies time to appear, while the
    // other chats' terminals are read too.
    WaitIdle(chat);
    const auto until = Clock::now() + 300ms;
    while (Clock::now() < until) {
        PumpAll(chats);
        std::this_thread::sleep_for(1ms);
    }
    WaitIdle(chat);
    PumpAll(chats);
}

std::vector<std::string> Words(const std::string& prefix, int count) {
    std::vector<std::string> words;
    // The closing z keeps one word from being the start of another: "w1z" is not in "w10z", while
    // "w1" would be in "w10".
    for (int i = 0; i < count; ++i) words.push_back(prefix + std::to_string(i) + "z");
    return words;
}

std::string Line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

namespace {

// Right now: alice's sender has prompted after a line's last word (prompts_after
// stand on its screen), both senders wait for input, the queue is empty and the
// three receivers wait: every copy has been taken and shown.
bool IdleNow(Chat& chat, int prompts_after) {
    // A single look without waiting, so that the polling loop is not held up. The prompt count
    // rules out the moment just after typing, when the senders still wait for input because the
    // line has not been read.
    return chat.alice->Count("CHAT> ") >= prompts_after && WaitsForInput(chat.alice->Pid()) &&
           WaitsForInput(chat.bob->Pid()) && QueueEmpty(chat) && BlockedInMsgrcv(chat.server->Pid()) &&
           BlockedInMsgrcv(chat.alice_receiver) && BlockedInMsgrcv(chat.bob_receiver);
}

}  // namespace

// Returns the milliseconds from typing until every word has been seen on bob's screen, or -1 if a
// word never appears. A lost word is no failure; only a chat that does not come to rest within 10
// s is.
double TypeLineAndWatch(std::vector<Chat>& chats, Chat& chat, const std::vector<std::string>& words) {
    if (!WaitIdle(chat) || !WaitUntil([&] { return QueueEmpty(chat); })) Fail("the chat does not come to rest");
    // One prompt is expected for each word: with 3 prompts on the screen and five words, the line
    // is done at 8.
    const int prompts_after = chat.alice->Count("CHAT> ") + static_cast<int>(words.size());
    const auto start = Clock::now();
    chat.alice->TypeLine(Line(words));
    // It advances in typing order only, so a missing word holds it back even when later ones are
    // shown, and whole_ms then stays -1.
    std::size_t next = 0;  // the first word not shown yet
    double whole_ms = -1;
    const auto deadline = start + 10s;
    for (;;) {
        PumpAll(chats);
        while (next < words.size() && Shown(chat, words[next]) >= 1) ++next;
        if (next == words.size() && whole_ms < 0)
            whole_ms = duration<double, std::milli>(Clock::now() - start).count();
        if (IdleNow(chat, prompts_after)) break;
        if (Clock::now() > deadline) Fail(std::string(chat.name()) + ": a typed line does not end");
        std::this_thread::sleep_for(100us);
    }
    // What the receivers wrote before they waited again reaches the terminal
    // through the kernel's pseudo-terminal buffers a moment later.
    const auto until = Clock::now() + 10ms;
    while (Clock::now() < until) {
        PumpAll(chats);
        while (next < words.size() && Shown(chat, words[next]) >= 1) ++next;
        std::this_thread::sleep_for(500us);
    }
    // Catches a last word that was first seen after the chat came to rest. The clock is read after
    // the 10 ms window, so the time includes that window.
    if (next == words.size() && whole_ms < 0) whole_ms = duration<double, std::milli>(Clock::now() - start).count();
    return whole_ms;
}

// ---- cores -------------------------------------------------------------------

PinnedRoles PinRoles(std::vector<Chat>& chats) {
    PinnedRoles pinned;
    sched_getaffinity(0, sizeof pinned.all, &pinned.all);
    std::vector<int> cores;
    // Takes the six lowest cores the driver may use: one for the driver and five for the roles.
    // With cores 2 to 7 allowed, the driver gets 2 and the servers get 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 6; ++cpu)
        if (CPU_ISSET(cpu, &pinned.all)) cores.push_back(cpu);
    if (cores.size() < 6) Fail("BENCH_PIN: fewer than six cores to pin the roles to");
    const auto pin = [&](pid_t pid, std::size_t role) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores[role], &one);
        if (sched_setaffinity(pid, sizeof one, &one) != 0) Fail("BENCH_PIN: cannot pin a process");
        pinned.pids.push_back(pid);
    };
    pin(getpid(), 0);
    for (Chat& chat : chats) {
        const pid_t roles[] = {chat.server->Pid(), chat.alice->Pid(), chat.alice_receiver, chat.bob->Pid(),
                               chat.bob_receiver};
        // Every chat's process in the same role goes to the same core, so the kinds run under
        // equal conditions.
        for (std::size_t r = 0; r < std::size(roles); ++r) pin(roles[r], r + 1);
    }
    return pinned;
}

void UnpinRoles(const PinnedRoles& pinned) {
    // Gives back the driver's mask from before pinning. Failures are ignored, as a process may
    // have ended since.
    for (pid_t pid : pinned.pids) sched_setaffinity(pid, sizeof pinned.all, &pinned.all);
}

namespace {

bool PinTo(pid_t pid, const cpu_set_t& cores) {
    return sched_setaffinity(pid, sizeof cores, &cores) == 0;
}

}  // namespace

// Needs both clients started in each chat. The driver is not in the list; LoadTwoCores adds it
// itself.
std::vector<pid_t> ChatPids(std::vector<Chat>& chats) {
    std::vector<pid_t> pids;
    for (Chat& chat : chats)
        for (pid_t pid : {chat.server->Pid(), chat.alice->Pid(), chat.alice_receiver, chat.bob->Pid(),
                          chat.bob_receiver})
            pids.push_back(pid);
    return pids;
}

LoadedCores LoadTwoCores(const std::vector<pid_t>& processes) {
    LoadedCores load;
    sched_getaffinity(0, sizeof load.all, &load.all);
    cpu_set_t two;
    CPU_ZERO(&two);
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &load.all)) {
            CPU_SET(cpu, &two);
            ++found;
        }
    // The driver is pinned with the rest, and before the forks below, because a child inherits its
    // parent's mask: the busy loops thus land on the same two cores.
    load.pids.push_back(getpid());
    load.pids.insert(load.pids.end(), processes.begin(), processes.end());
    for (pid_t pid : load.pids)
        if (!PinTo(pid, two)) Fail("cannot pin a process to two cores");
    for (int i = 0; i < 2; ++i) {
        const pid_t loop = fork();
        if (loop == 0) {
            // Being volatile, the counter keeps the loop from being optimised away. The child
            // never leaves it and ends only by the SIGKILL in Unload.
            volatile unsigned long spin = 0;
            for (;;) {
                spin = spin + 1;
            }
        }
        if (loop < 0) Fail("cannot start a busy loop");
        load.loops.push_back(loop);
    }
    return load;
}

void Unload(LoadedCores& load) {
    for (pid_t loop : load.loops) {
        kill(loop, SIGKILL);
        // Reaps the killed loop so that no zombie stays behind. The loops go first, and then the
        // processes get their cores back.
        waitpid(loop, nullptr, 0);
    }
    for (pid_t pid : load.pids) PinTo(pid, load.all);
}

// ---- figures and tables ------------------------------------------------------

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: index 2 of 4.
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // p runs from 0 to 1 and the index is cut down, not rounded: for 10 values and p 0.95, 8.55
    // becomes index 8, the second largest.
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

std::string Percent(int part, int whole) {
    char text[32];
    // A whole of 0 gives "0.0 %" instead of a division by zero.
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

std::string Pair(const Delivery& d) {
    // With 50 typed, 50 shown and 49 shown once, this gives "100.0 % / 98.0 %".
    return Percent(d.at_least_once, d.typed) + " / " + Percent(d.exactly_once, d.typed);
}

void Header(const std::vector<Chat>& chats, const char* first, int width) {
    // The first column is 30 wide, like the row labels the tables print below it.
    std::printf("%-30s", first);
    for (const Chat& chat : chats) std::printf(" %*s", width, chat.name());
    std::printf("\n");
}
