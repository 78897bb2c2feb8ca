// The chat end to end, beside the bare C chat (bare_server, bare_client) on
// keys of its own, and, when BENCH_LANDED names the build directory of an
// earlier version of the chat (its server and client), beside that version
// too, in an IPC namespace of its own (it uses the chat's keys). Each kind
// runs as a server and two clients "alice" and "bob" on pseudo-terminals, and
// all are driven the same way, turn about.
//
//  - typed word: a word typed on alice's terminal until it stands on bob's
//    screen, while every receiver waits in msgrcv;
//  - delivery: how many of the lines typed at 5, 20 and 100 words a second,
//    and of a pasted line of 50 words, bob's screen shows at least once and
//    exactly once, and how soon a pasted line stands whole on it;
//  - typed lines: lines of 2, 3, 5 and 10 words typed in a quiet chat (every
//    receiver waits before each line);
//  - both typing: alice and bob each type a line of five words at the same
//    moment;
//  - the typed word, the paste, the typed lines and both typing again with
//    every process on two cores that two busy loops keep loaded;
//  - memory: the peak resident set (VmHWM) of every process;
//  - joins and leaves: bob starts and leaves 20 times while alice chats;
//    what alice's screen and the server show of each arrival and departure;
//  - ways to leave: bob leaves by exit, Ctrl-D, Ctrl-C, SIGTERM, a closed
//    terminal and SIGKILL while alice chats; whether alice's screen and the
//    server show the departure once (none for SIGKILL), the slot is free
//    within 1.5 s and bob is let in again;
//  - the first user alone: fresh chats (a server, alice alone, then bob,
//    then both leave), idle and loaded: whether the server's screen shows
//    exactly one arrival each, one pair line naming both and two departures.
//
// BENCH_SHORT=1 in the environment runs a few words of each, only to show
// that it works; its figures mean nothing.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "private_ns.h"
#include "procs.h"
#include "pty.h"

namespace {

using std::chrono::duration;

void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_chat: %s\n", what.c_str());
    std::exit(1);
}

// One kind of chat: where its programs are and which keys and IPC namespace
// it uses.
struct Kind {
    std::string name;  // "chat", "bare" or "landed"
    std::string server_program, client_program;
    key_t msq_key, shm_key;
    int ns_fd = -1;  // its own IPC namespace, or -1: the driver's
};

// The driver's own IPC namespace, to come back to from a kind's.
int home_ns = -1;

// While it lives, the driver is in the kind's IPC namespace: processes started
// then are in it, and keys are looked up in it.
class InKindNamespace {
public:
    explicit InKindNamespace(const Kind& kind) : ns_(kind.ns_fd) {
        if (ns_ >= 0 && setns(ns_, CLONE_NEWIPC) != 0) Fail("cannot enter the IPC namespace of " + kind.name);
    }
    ~InKindNamespace() {
        if (ns_ >= 0 && setns(home_ns, CLONE_NEWIPC) != 0) Fail("cannot come back to the driver's IPC namespace");
    }
    InKindNamespace(const InKindNamespace&) = delete;
    InKindNamespace& operator=(const InKindNamespace&) = delete;

private:
    int ns_;
};

struct Chat {
    const Kind* kind = nullptr;
    std::unique_ptr<Terminal> server, alice, bob;
    pid_t alice_receiver = -1, bob_receiver = -1;
    Clock::time_point last_typed{};  // when the last typed word of the typed-word figure was typed
    const char* name() const { return kind->name.c_str(); }
    bool bare() const { return kind->name == "bare"; }
};

std::unique_ptr<Terminal> StartIn(const Kind& kind, const std::string& program, std::vector<std::string> argv) {
    InKindNamespace in(kind);
    return std::make_unique<Terminal>(program, std::move(argv));
}

// Everything the terminals have shown is read, so that no program waits on
// a full terminal.
void PumpAll(std::vector<Chat>& chats) {
    for (Chat& chat : chats)
        for (Terminal* terminal : {chat.server.get(), chat.alice.get(), chat.bob.get()})
            if (terminal != nullptr) terminal->Screen();
}

// Nothing is on the chat's queue.
bool QueueEmpty(const Chat& chat) {
    InKindNamespace in(*chat.kind);
    msqid_ds stat{};
    return msgctl(msgget(chat.kind->msq_key, 0), IPC_STAT, &stat) == 0 && stat.msg_qnum == 0;
}

// Both senders are back at their prompt (every copy of the last word is out)
// and the three receivers wait: the next word's copies go one to each.
bool WaitIdle(Chat& chat) {
    for (pid_t sender : {chat.alice->Pid(), chat.bob->Pid()})
        if (!WaitUntil([sender] { return SleepingIn(sender) == SYS_read; })) return false;
    return WaitBlockedInMsgrcv(chat.server->Pid()) && WaitBlockedInMsgrcv(chat.alice_receiver) &&
           WaitBlockedInMsgrcv(chat.bob_receiver);
}

// The senders of the chat wait for input, the receivers named wait in
// msgrcv and the queue is empty.
bool AllWait(Chat& chat, std::initializer_list<pid_t> senders, std::initializer_list<pid_t> receivers) {
    for (pid_t sender : senders)
        if (!WaitUntil([sender] { return SleepingIn(sender) == SYS_read; })) return false;
    for (pid_t pid : receivers)
        if (!WaitBlockedInMsgrcv(pid)) return false;
    return WaitUntil([&] { return QueueEmpty(chat); });
}

// Starts a client of the chat as user on a terminal of its own, and waits
// until it prompts and its receiver exists: its receiver in receiver. False,
// the terminal kept, when it does not start within timeout.
bool StartClient(Chat& chat, const char* user, std::unique_ptr<Terminal>& terminal, pid_t& receiver,
                 Clock::duration timeout = LONG_WAIT) {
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
    if (!chat.server->WaitFor("! Chatting server started !") || !WaitBlockedInMsgrcv(chat.server->Pid()))
        Fail(std::string(chat.name()) + ": no server");
}

// A server, alice, then bob, each once the chat rests. Alice's arrival meets
// whatever receivers there are: no stand-in takes a copy for anyone.
void StartChat(Chat& chat) {
    StartServer(chat);
    if (!StartClient(chat, "alice", chat.alice, chat.alice_receiver))
        Fail(std::string(chat.name()) + ": alice did not start");
    if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
        Fail(std::string(chat.name()) + ": the chat does not come to rest");
    StartBob(chat);
    if (!WaitIdle(chat)) Fail(std::string(chat.name()) + ": the receivers do not wait");
}

void EndChat(Chat& chat) {
    if (chat.alice) chat.alice->TypeLine("exit");
    if (chat.bob) chat.bob->TypeLine("exit");
    if (chat.alice) chat.alice->WaitExit();
    if (chat.bob) chat.bob->WaitExit();
    chat.server->Interrupt();
    chat.server->WaitExit();
}

int CountIn(const std::string& screen, const std::string& text) {
    int n = 0;
    for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
}

// How often the line of word stands on bob's screen.
int Shown(Chat& chat, const std::string& word) {
    return chat.bob->Count("[alice]: " + word + "\n");
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// ---- typed word ------------------------------------------------------------

// Types one word on alice's terminal once everything waits and 20 ms have
// passed since the word before it (a word typed alone, as a person types),
// and gives the time until bob's screen shows it (negative when it never
// does).
double TypedWordMicros(Chat& chat, const std::string& word) {
    if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
    std::this_thread::sleep_until(chat.last_typed + 20ms);
    if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
    const auto start = Clock::now();
    chat.last_typed = start;
    chat.alice->TypeLine(word);
    if (!chat.bob->WaitFor("[alice]: " + word + "\n", 1, 2s)) return -1;
    return duration<double, std::micro>(Clock::now() - start).count();
}

struct TypedWords {
    std::vector<double> micros;
    int missed = 0;
};

// count words for each chat, the chats turn about.
void TypeWords(std::vector<Chat>& chats, const char* tag, int count, std::vector<TypedWords>& out) {
    const int kinds = static_cast<int>(chats.size());
    for (int i = 0; i < count; ++i) {
        for (int turn = 0; turn < kinds; ++turn) {
            const int which = (i + turn) % kinds;
            const double us = TypedWordMicros(chats[which], std::string(tag) + std::to_string(i) + "z");
            if (us < 0) ++out[which].missed;
            else out[which].micros.push_back(us);
        }
        PumpAll(chats);
    }
}

// ---- delivery --------------------------------------------------------------

struct Delivery {
    int typed = 0;
    int at_least_once = 0;
    int exactly_once = 0;
};

void Count(Chat& chat, const std::vector<std::string>& words, Delivery& delivery) {
    for (const std::string& word : words) {
        const int shown = Shown(chat, word);
        ++delivery.typed;
        if (shown >= 1) ++delivery.at_least_once;
        if (shown == 1) ++delivery.exactly_once;
    }
}

// Everything is over when every receiver waits again and a while has passed.
void Settle(std::vector<Chat>& chats, Chat& chat) {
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
    for (int i = 0; i < count; ++i) words.push_back(prefix + std::to_string(i) + "z");
    return words;
}

// Types each word and Enter, rate words a second.
void TypeAtRate(std::vector<Chat>& chats, Chat& chat, const std::vector<std::string>& words, int rate) {
    const auto step = std::chrono::duration_cast<Clock::duration>(duration<double>(1.0 / rate));
    auto next = Clock::now();
    for (const std::string& word : words) {
        while (Clock::now() < next) {
            PumpAll(chats);
            std::this_thread::sleep_for(200us);
        }
        chat.alice->TypeLine(word);
        next += step;
    }
}

std::string Line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

// Right now: alice's sender has printed its prompt after the last word of a
// line (prompts_after stand on its screen), both senders wait for input,
// nothing is on the queue, and the three receivers wait: every copy has been
// taken and shown.
bool IdleNow(Chat& chat, int prompts_after) {
    return chat.alice->Count("CHAT> ") >= prompts_after && SleepingIn(chat.alice->Pid()) == SYS_read &&
           SleepingIn(chat.bob->Pid()) == SYS_read && QueueEmpty(chat) && BlockedInMsgrcv(chat.server->Pid()) &&
           BlockedInMsgrcv(chat.alice_receiver) && BlockedInMsgrcv(chat.bob_receiver);
}

// Types words on alice's terminal as one line, in a quiet chat, and waits until
// it is over. The milliseconds until bob's screen showed every word at least
// once, or a negative number when it never did.
double TypeLineAndWatch(std::vector<Chat>& chats, Chat& chat, const std::vector<std::string>& words) {
    if (!WaitIdle(chat) || !WaitUntil([&] { return QueueEmpty(chat); })) Fail("the chat does not come to rest");
    const int prompts_after = chat.alice->Count("CHAT> ") + static_cast<int>(words.size());
    const auto start = Clock::now();
    chat.alice->TypeLine(Line(words));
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
    if (next == words.size() && whole_ms < 0) whole_ms = duration<double, std::milli>(Clock::now() - start).count();
    return whole_ms;
}

struct Pastes {
    Delivery delivery;
    std::vector<double> whole_ms;  // until a paste stood whole on bob's screen; negative: never
};

// count pasted lines of size words for each chat, turn about.
void Paste(std::vector<Chat>& chats, const char* tag, int count, int size, std::vector<Pastes>& out) {
    const int kinds = static_cast<int>(chats.size());
    for (int round = 0; round < count; ++round)
        for (int turn = 0; turn < kinds; ++turn) {
            const int which = (round + turn) % kinds;
            Chat& chat = chats[which];
            const auto words = Words(std::string(tag) + std::to_string(round) + "n", size);
            out[which].whole_ms.push_back(TypeLineAndWatch(chats, chat, words));
            Settle(chats, chat);
            Count(chat, words, out[which].delivery);
        }
}

// ---- both typing -------------------------------------------------------------

// Alice and bob each type a line of five words at the same moment, rounds
// times in each chat, turn about; every word counted on the other screen.
void BothTyping(std::vector<Chat>& chats, const char* tag, int rounds, std::vector<Delivery>& out) {
    const int kinds = static_cast<int>(chats.size());
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < kinds; ++turn) {
            const int which = (round + turn) % kinds;
            Chat& chat = chats[which];
            const auto from_alice = Words(std::string(tag) + "a" + std::to_string(round) + "w", 5);
            const auto from_bob = Words(std::string(tag) + "b" + std::to_string(round) + "w", 5);
            if (!WaitIdle(chat) || !WaitUntil([&] { return QueueEmpty(chat); }))
                Fail("the chat does not come to rest");
            // Both lines in one go: the two terminals get them within
            // microseconds of each other.
            chat.alice->TypeLine(Line(from_alice));
            chat.bob->TypeLine(Line(from_bob));
            Settle(chats, chat);
            Count(chat, from_alice, out[which]);
            for (const std::string& word : from_bob) {
                const int shown = chat.alice->Count("[bob]: " + word + "\n");
                ++out[which].typed;
                if (shown >= 1) ++out[which].at_least_once;
                if (shown == 1) ++out[which].exactly_once;
            }
        }
}

// ---- roles on cores of their own ---------------------------------------------

// With BENCH_PIN set, the typed word alone (idle) runs with every role (the
// driver, the server, alice's sender and receiver, bob's sender and
// receiver) on a core of its own, the same core for the same role of every
// kind, so that the kinds differ in their code and not in where the
// scheduler happened to put their processes. Unpinned, each kind's processes
// stay where they were first put, and the kinds' medians move apart or
// together by 10 % from run to run.
struct PinnedRoles {
    cpu_set_t all{};
    std::vector<pid_t> pids;
};

// Pins the roles; fails when the driver may use fewer than six cores.
PinnedRoles PinRoles(std::vector<Chat>& chats) {
    PinnedRoles pinned;
    sched_getaffinity(0, sizeof pinned.all, &pinned.all);
    std::vector<int> cores;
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
        for (std::size_t r = 0; r < std::size(roles); ++r) pin(roles[r], r + 1);
    }
    return pinned;
}

void UnpinRoles(const PinnedRoles& pinned) {
    for (pid_t pid : pinned.pids) sched_setaffinity(pid, sizeof pinned.all, &pinned.all);
}

// ---- two loaded cores --------------------------------------------------------

// The processes named, the driver itself (and so every process it starts
// meanwhile), and two busy loops, on the first two cores that the driver may
// use; Unload puts everything back.
struct LoadedCores {
    cpu_set_t all{};
    std::vector<pid_t> pids;
    std::vector<pid_t> loops;
};

bool PinTo(pid_t pid, const cpu_set_t& cores) {
    return sched_setaffinity(pid, sizeof cores, &cores) == 0;
}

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
    load.pids.push_back(getpid());
    load.pids.insert(load.pids.end(), processes.begin(), processes.end());
    for (pid_t pid : load.pids)
        if (!PinTo(pid, two)) Fail("cannot pin a process to two cores");
    for (int i = 0; i < 2; ++i) {
        const pid_t loop = fork();
        if (loop == 0) {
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
        waitpid(loop, nullptr, 0);
    }
    for (pid_t pid : load.pids) PinTo(pid, load.all);
}

// ---- memory ----------------------------------------------------------------

long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Lines of each size in a quiet chat, each word counted.
struct Lines {
    Delivery sizes[4];
};
constexpr int LINE_SIZES[4] = {2, 3, 5, 10};

void TypeLines(std::vector<Chat>& chats, const char* tag, int lines_per_size, std::vector<Lines>& lines) {
    const int kinds = static_cast<int>(chats.size());
    for (int line = 0; line < lines_per_size; ++line)
        for (int size = 0; size < 4; ++size)
            for (int turn = 0; turn < kinds; ++turn) {
                const int which = (line + turn) % kinds;
                const auto words = Words(std::string(tag) + std::to_string(size) + "r" + std::to_string(line) + "w",
                                         LINE_SIZES[size]);
                TypeLineAndWatch(chats, chats[which], words);
                Count(chats[which], words, lines[which].sizes[size]);
            }
}

// ---- the directory -----------------------------------------------------------

// A slot of the directory, laid out as both the chat's and the bare chat's
// (a pid, then a name of at most 10 bytes); the directory holds the server's
// pid and the queue id before its two slots.
struct Slot {
    std::int32_t pid;
    char name[12];
};
static_assert(sizeof(Slot) == 16);

// Whether the directory of the chat names user with a living process. -1 when
// the directory cannot be read.
int NamesLivingUser(const Chat& chat, const char* user) {
    InKindNamespace in(*chat.kind);
    const int id = shmget(chat.kind->shm_key, 0, 0);
    if (id < 0) return -1;
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return -1;
    Slot slots[2];
    std::memcpy(slots, static_cast<const char*>(at) + 8, sizeof slots);
    shmdt(at);
    for (const Slot& slot : slots) {
        const std::string name(slot.name, strnlen(slot.name, 11));
        // A slot whose process is gone is free to the next registration.
        if (name == user && slot.pid > 0 && (kill(slot.pid, 0) == 0 || errno != ESRCH)) return 1;
    }
    return 0;
}

// ---- ways to leave -----------------------------------------------------------

enum Way { EXIT, CTRL_D, CTRL_C, SIGTERM_SENT, HANGUP, SIGKILL_SENT };
const char* const WAY_NAMES[] = {"exit", "Ctrl-D", "Ctrl-C", "SIGTERM", "terminal closed", "SIGKILL of the sender"};

void LeaveBy(Terminal& bob, Way way) {
    switch (way) {
        case EXIT: bob.TypeLine("exit"); break;
        case CTRL_D: bob.EndOfInput(); break;
        case CTRL_C: bob.Interrupt(); break;
        case SIGTERM_SENT: bob.Signal(SIGTERM); break;
        case HANGUP: bob.Hangup(); break;
        case SIGKILL_SENT: bob.Signal(SIGKILL); break;
    }
}

// Rounds of one way to leave, counted.
struct Leaves {
    int rounds = 0;
    int other_screen = 0;  // alice's screen: "[bob] Disconnect." once (none for SIGKILL)
    int server = 0;        // the server: one departure (none for SIGKILL)
    int slot_free = 0;     // within 1.5 s, the directory names bob with no living process
    int let_in = 0;        // bob, the same user id, let in again
    int right = 0;         // all four
};

// One round for every chat at once: alice types a word, bob leaves by way,
// alice types another word 300 ms later (during bob's goodbye), and then bob
// comes back. A chat that did not let bob back in the round before is made
// anew first (a server, alice, bob), so that every round starts alike.
void LeaveRound(std::vector<Chat>& chats, Way way, int round, std::vector<Leaves>& out) {
    const std::size_t kinds = chats.size();
    std::vector<std::size_t> alice_from(kinds), server_from(kinds);
    for (std::size_t k = 0; k < kinds; ++k) {
        Chat& chat = chats[k];
        ++out[k].rounds;
        if (!chat.bob) {
            // The last round left bob locked out (a slot held for a process
            // that has gone): every round starts from a chat that lets him
            // in, so the chat is made anew, uncounted.
            EndChat(chat);
            StartChat(chat);
        }
        if (!AllWait(chat, {chat.alice->Pid(), chat.bob->Pid()},
                     {chat.server->Pid(), chat.alice_receiver, chat.bob_receiver}))
            Fail(std::string(chat.name()) + ": the chat does not come to rest before a leave");
        alice_from[k] = chat.alice->Screen().size();
        server_from[k] = chat.server->Screen().size();
    }
    const std::string tag = "q" + std::to_string(static_cast<int>(way)) + "r" + std::to_string(round);
    std::vector<Clock::time_point> left(kinds);
    for (std::size_t k = 0; k < kinds; ++k) {
        chats[k].alice->TypeLine(tag + "a");
        left[k] = Clock::now();
        LeaveBy(*chats[k].bob, way);
    }
    const auto typed_again = Clock::now() + 300ms;
    while (Clock::now() < typed_again) {
        PumpAll(chats);
        std::this_thread::sleep_for(1ms);
    }
    for (std::size_t k = 0; k < kinds; ++k)
        chats[k].alice->TypeLine(tag + "b");
    // The slot: free within 1.5 s of the leave.
    std::vector<bool> freed(kinds, false);
    for (;;) {
        bool waiting = false;
        for (std::size_t k = 0; k < kinds; ++k) {
            if (freed[k]) continue;
            if (Clock::now() - left[k] > 1500ms) continue;
            if (NamesLivingUser(chats[k], "bob") == 0) freed[k] = true;
            else waiting = true;
        }
        if (!waiting) break;
        PumpAll(chats);
        std::this_thread::sleep_for(2ms);
    }
    for (std::size_t k = 0; k < kinds; ++k) {
        Chat& chat = chats[k];
        // A client that does not end (the prompt that goes on after Ctrl-C
        // in the landed version) is ended with its terminal below.
        chat.bob->WaitExit(2s);
        if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
            Fail(std::string(chat.name()) + ": the chat does not come to rest after a leave");
    }
    for (std::size_t k = 0; k < kinds; ++k) {
        Chat& chat = chats[k];
        chat.alice->Settle(20ms);
        chat.server->Settle(20ms);
        const std::string alice = chat.alice->Screen().substr(alice_from[k]);
        const std::string server = chat.server->Screen().substr(server_from[k]);
        const int departures = way == SIGKILL_SENT ? 0 : 1;
        const bool other_right =
            CountIn(alice, "Disconnect.") == departures && CountIn(alice, "[bob] Disconnect.") == departures;
        const bool server_right = CountIn(server, "Disconnect... #") == departures;
        chat.bob.reset();  // ends whatever of bob is left
        std::unique_ptr<Terminal> bob;
        pid_t receiver = -1;
        const bool let_in = StartClient(chat, "bob", bob, receiver, 3s);
        if (let_in) {
            chat.bob = std::move(bob);
            chat.bob_receiver = receiver;
        }
        out[k].other_screen += other_right;
        out[k].server += server_right;
        out[k].slot_free += freed[k];
        out[k].let_in += let_in;
        out[k].right += other_right && server_right && freed[k] && let_in;
    }
}

// ---- the first user alone ------------------------------------------------------

// Fresh chats of every kind at once: a server, alice alone, then bob, then
// both leave by exit, then the server stops. Counts the chats whose server
// screen showed exactly one arrival of each, one pair line naming both (the
// bare server prints none) and two departures.
void FreshChats(const std::vector<Kind>& kinds, int rounds, std::vector<int>& right) {
    for (int round = 0; round < rounds; ++round) {
        std::vector<Chat> chats(kinds.size());
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            chats[k].kind = &kinds[k];
            StartServer(chats[k]);
        }
        for (Chat& chat : chats)
            if (!StartClient(chat, "alice", chat.alice, chat.alice_receiver))
                Fail(std::string(chat.name()) + ": alice did not start");
        for (Chat& chat : chats)
            if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
                Fail(std::string(chat.name()) + ": the chat does not come to rest after alice");
        for (Chat& chat : chats) StartBob(chat);
        for (Chat& chat : chats)
            if (!AllWait(chat, {chat.alice->Pid(), chat.bob->Pid()},
                         {chat.server->Pid(), chat.alice_receiver, chat.bob_receiver}))
                Fail(std::string(chat.name()) + ": the chat does not come to rest after bob");
        for (Chat& chat : chats) {
            chat.alice->TypeLine("exit");
            chat.bob->TypeLine("exit");
        }
        for (Chat& chat : chats) {
            if (chat.alice->WaitExit() != 0 || chat.bob->WaitExit() != 0)
                Fail(std::string(chat.name()) + ": a client did not leave");
            if (!AllWait(chat, {}, {chat.server->Pid()})) Fail(std::string(chat.name()) + ": the server does not wait");
        }
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            Chat& chat = chats[k];
            chat.server->Settle(20ms);
            const std::string screen = chat.server->Screen();
            chat.server->Interrupt();
            chat.server->WaitExit();
            const bool pair = chat.bare() ? CountIn(screen, "enjoy chatting") == 0
                                          : CountIn(screen, "enjoy chatting") == 1 &&
                                                CountIn(screen, "# [alice] & [bob] enjoy chatting\n") == 1;
            if (CountIn(screen, "has entered. #") == 2 && CountIn(screen, "# [alice] has entered. #\n") == 1 &&
                CountIn(screen, "# [bob] has entered. #\n") == 1 && pair &&
                CountIn(screen, "Disconnect... #") == 2)
                ++right[k];
        }
    }
}

// ---- printing ------------------------------------------------------------------

std::string Percent(int part, int whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

std::string Pair(const Delivery& d) {
    return Percent(d.at_least_once, d.typed) + " / " + Percent(d.exactly_once, d.typed);
}

void Header(const std::vector<Chat>& chats, const char* first, int width = 22) {
    std::printf("%-30s", first);
    for (const Chat& chat : chats) std::printf(" %*s", width, chat.name());
    std::printf("\n");
}

void TypedWordsTable(const std::vector<Chat>& chats, const char* title, int count, const std::vector<TypedWords>& t,
                     const char* judged, bool judge) {
    std::printf("\n%s (%d words each, turn about)%s\n", title, count, judged);
    std::printf("%-10s %12s %12s %12s %8s %18s\n", "", "median us", "p90 us", "p99 us", "missed", "median/bare's");
    for (std::size_t k = 0; k < chats.size(); ++k)
        std::printf("%-10s %12.0f %12.0f %12.0f %8d %18.3f\n", chats[k].name(), Median(t[k].micros),
                    Percentile(t[k].micros, 0.9), Percentile(t[k].micros, 0.99), t[k].missed,
                    Median(t[k].micros) / Median(t[1].micros));
    const double ratio = Median(t[0].micros) / Median(t[1].micros);
    if (judge) std::printf("chat/bare: %.3f (goal at most 1.10: %s)\n", ratio, ratio <= 1.10 ? "met" : "MISSED");
}

void PastesTable(const std::vector<Chat>& chats, const char* title, int size, const std::vector<Pastes>& p,
                 const char* judged, bool judge) {
    std::printf("\n%s: a pasted line of %d words until it stands whole on bob's screen (%zu pastes each)%s\n", title,
                size, p[0].whole_ms.size(), judged);
    std::printf("%-10s %12s %12s %14s %24s\n", "", "median ms", "longest ms", "whole pastes", ">= once / once");
    for (std::size_t k = 0; k < chats.size(); ++k) {
        std::vector<double> whole;
        for (double ms : p[k].whole_ms)
            if (ms >= 0) whole.push_back(ms);
        std::printf("%-10s %12.1f %12.1f %8zu of %zu %24s\n", chats[k].name(), Median(whole),
                    whole.empty() ? 0.0 : *std::max_element(whole.begin(), whole.end()), whole.size(),
                    p[k].whole_ms.size(), Pair(p[k].delivery).c_str());
    }
    if (judge) {
        std::vector<double> whole;
        for (double ms : p[0].whole_ms)
            if (ms >= 0) whole.push_back(ms);
        const bool met = whole.size() == p[0].whole_ms.size() && Median(whole) <= 30.0 &&
                         p[0].delivery.exactly_once == p[0].delivery.typed;
        std::printf("chat: every paste whole, median within 30 ms, 100 %% exactly once: %s\n", met ? "met" : "MISSED");
    }
}

void BothTable(const std::vector<Chat>& chats, const char* title, int rounds, const std::vector<Delivery>& both,
               const char* judged, bool judge) {
    std::printf("\n%s: both typing a line of five words at the same moment (%d rounds, %d words each), words "
                "shown on the other screen at least once / exactly once%s\n",
                title, rounds, both[0].typed, judged);
    Header(chats, "");
    std::printf("%-30s", "both typing");
    for (const Delivery& d : both) std::printf(" %22s", Pair(d).c_str());
    std::printf("\n");
    if (judge)
        std::printf("chat: at least 99.5 %% exactly once: %s\n",
                    1000 * both[0].exactly_once >= 995 * both[0].typed ? "met" : "MISSED");
}

void LinesTable(const std::vector<Chat>& chats, const char* title, int lines_per_size, const std::vector<Lines>& lines,
                const char* judged, bool judge) {
    std::printf("\n%s (%d lines of each size, turn about), at least once / exactly once%s\n", title, lines_per_size,
                judged);
    Header(chats, "words a line");
    std::vector<Delivery> total(chats.size());
    for (int size = 0; size < 4; ++size) {
        std::printf("%-30d", LINE_SIZES[size]);
        for (std::size_t k = 0; k < chats.size(); ++k) {
            const Delivery& d = lines[k].sizes[size];
            std::printf(" %22s", Pair(d).c_str());
            total[k].typed += d.typed;
            total[k].at_least_once += d.at_least_once;
            total[k].exactly_once += d.exactly_once;
        }
        std::printf("\n");
    }
    std::printf("%-30s", "all");
    for (const Delivery& d : total) std::printf(" %22s", Pair(d).c_str());
    std::printf("\n");
    if (!judge) return;
    bool met = true;
    for (int size = 0; size < 4; ++size) met = met && lines[0].sizes[size].exactly_once == lines[0].sizes[size].typed;
    std::printf("chat, every size 100 %% exactly once: %s\n", met ? "met" : "MISSED");
}

}  // namespace

int main(int, char** argv) {
    EnterPrivateIpcNamespace();
    home_ns = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (home_ns < 0) Fail("cannot open the driver's IPC namespace");
    const bool short_mode = std::getenv("BENCH_SHORT") != nullptr;
    const char* judged = short_mode ? "  (short run: not judged)" : "";
    const bool judge = !short_mode;
    std::string dir = argv[0];
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));

    std::vector<Kind> kinds = {{"chat", dir + "/server", dir + "/client", 555567, 555556},
                               {"bare", dir + "/bare_server", dir + "/bare_client", 655567, 655556}};
    if (const char* landed = std::getenv("BENCH_LANDED"); landed != nullptr && *landed != '\0') {
        Kind kind{"landed", std::string(landed) + "/server", std::string(landed) + "/client", 555567, 555556};
        for (const std::string& program : {kind.server_program, kind.client_program})
            if (access(program.c_str(), X_OK) != 0) Fail("BENCH_LANDED: no program " + program);
        // An IPC namespace of its own: it uses the chat's keys.
        if (unshare(CLONE_NEWIPC) != 0) Fail("no IPC namespace for the landed version");
        kind.ns_fd = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
        if (kind.ns_fd < 0 || setns(home_ns, CLONE_NEWIPC) != 0) Fail("cannot keep the landed version's namespace");
        kinds.push_back(kind);
    }
    const std::size_t K = kinds.size();

    std::vector<Chat> chats(K);
    for (std::size_t k = 0; k < K; ++k) {
        chats[k].kind = &kinds[k];
        StartChat(chats[k]);
    }

    // ---- idle ----
    const int typed_words = short_mode ? 10 : 400;
    std::vector<TypedWords> typed_idle(K), typed_loaded(K);
    const bool pin_roles = std::getenv("BENCH_PIN") != nullptr;
    if (pin_roles) {
        const PinnedRoles pinned = PinRoles(chats);
        TypeWords(chats, "t", typed_words, typed_idle);
        UnpinRoles(pinned);
    } else {
        TypeWords(chats, "t", typed_words, typed_idle);
    }
    // BENCH_ONLY=typed: the typed word alone, idle and loaded, and nothing
    // else (a few minutes).
    if (const char* only = std::getenv("BENCH_ONLY"); only != nullptr && std::string_view(only) == "typed") {
        const int loaded_words = short_mode ? 5 : 100;
        {
            LoadedCores load = LoadTwoCores(ChatPids(chats));
            TypeWords(chats, "u", loaded_words, typed_loaded);
            Unload(load);
        }
        TypedWordsTable(chats,
                        pin_roles ? "Idle, every role on a core of its own: a typed word until it shows on the other "
                                    "screen"
                                  : "Idle: a typed word until it shows on the other screen",
                        typed_words, typed_idle, judged, judge);
        TypedWordsTable(chats, "Loaded: a typed word until it shows on the other screen", loaded_words, typed_loaded,
                        judged, false);
        return 0;
    }

    // Delivery at each rate, for all chats turn about.
    struct Rate {
        const char* name;
        int rate;  // words a second
        int words;
        int rounds;
    };
    const Rate rates[] = {
        {"typed, 5 words/s", 5, short_mode ? 3 : 20, short_mode ? 1 : 3},
        {"typed, 20 words/s", 20, short_mode ? 10 : 80, short_mode ? 1 : 3},
        {"typed, 100 words/s", 100, short_mode ? 20 : 200, short_mode ? 1 : 3},
    };
    std::vector<std::vector<Delivery>> at_rate(std::size(rates), std::vector<Delivery>(K));
    for (std::size_t r = 0; r < std::size(rates); ++r)
        for (int round = 0; round < rates[r].rounds; ++round)
            for (std::size_t turn = 0; turn < K; ++turn) {
                const std::size_t which = (round + turn) % K;
                Chat& chat = chats[which];
                const auto words = Words("l" + std::to_string(r) + "r" + std::to_string(round) + "n", rates[r].words);
                if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
                TypeAtRate(chats, chat, words, rates[r].rate);
                Settle(chats, chat);
                Count(chat, words, at_rate[r][which]);
            }

    const int paste_words = short_mode ? 10 : 50;
    const int pastes = short_mode ? 1 : 10;
    std::vector<Pastes> paste_idle(K), paste_loaded(K);
    Paste(chats, "p", pastes, paste_words, paste_idle);

    const int lines_per_size = short_mode ? 2 : 50;
    std::vector<Lines> idle_lines(K), loaded_lines(K);
    TypeLines(chats, "i", lines_per_size, idle_lines);

    const int both_rounds = short_mode ? 2 : 40;
    std::vector<Delivery> both_idle(K), both_loaded(K);
    BothTyping(chats, "b", both_rounds, both_idle);

    // ---- two loaded cores ----
    const int loaded_words = short_mode ? 5 : 100;
    {
        LoadedCores load = LoadTwoCores(ChatPids(chats));
        TypeWords(chats, "u", loaded_words, typed_loaded);
        Paste(chats, "v", pastes, paste_words, paste_loaded);
        TypeLines(chats, "c", lines_per_size, loaded_lines);
        BothTyping(chats, "x", both_rounds, both_loaded);
        Unload(load);
    }

    // Memory: the peak of each process so far.
    const char* const process_names[] = {"server", "client sender (alice)", "client receiver (alice)",
                                          "client sender (bob)", "client receiver (bob)"};
    std::vector<std::vector<long>> peak(std::size(process_names), std::vector<long>(K));
    for (std::size_t k = 0; k < K; ++k) {
        Chat& chat = chats[k];
        const pid_t pids[] = {chat.server->Pid(), chat.alice->Pid(), chat.alice_receiver, chat.bob->Pid(),
                              chat.bob_receiver};
        for (std::size_t p = 0; p < std::size(pids); ++p) peak[p][k] = PeakKiB(pids[p]);
    }
    const long floor_kib = peak[0][1];  // the bare server: a bare C process blocked in msgrcv

    // Joins and leaves: bob leaves and comes back, all chats side by side. A
    // round counts when alice's screen shows "[bob] entered." and "[bob]
    // Disconnect." exactly once, and the server one arrival, one pair line
    // naming both, one departure (the bare server prints no pair line).
    const int join_rounds = short_mode ? 2 : 20;
    struct Joins {
        int entered_once = 0, departed_once = 0, server_once = 0;
    };
    std::vector<Joins> joins(K);
    for (Chat& chat : chats) {
        chat.bob->TypeLine("exit");
        if (chat.bob->WaitExit() != 0) Fail(std::string(chat.name()) + ": bob did not leave");
    }
    for (int round = 0; round < join_rounds; ++round) {
        std::vector<std::size_t> alice_from(K), server_from(K);
        for (std::size_t k = 0; k < K; ++k) {
            Chat& chat = chats[k];
            if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
                Fail("the chat does not come to rest");
            alice_from[k] = chat.alice->Screen().size();
            server_from[k] = chat.server->Screen().size();
            StartBob(chat);
        }
        for (Chat& chat : chats) {
            if (!AllWait(chat, {chat.alice->Pid(), chat.bob->Pid()},
                         {chat.server->Pid(), chat.alice_receiver, chat.bob_receiver}))
                Fail("the chat does not come to rest after a join");
            chat.bob->TypeLine("exit");
        }
        for (std::size_t k = 0; k < K; ++k) {
            Chat& chat = chats[k];
            if (chat.bob->WaitExit() != 0) Fail(std::string(chat.name()) + ": bob did not leave");
            if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
                Fail("the chat does not come to rest");
            chat.alice->Settle(20ms);
            chat.server->Settle(20ms);
            const std::string alice = chat.alice->Screen().substr(alice_from[k]);
            const std::string server = chat.server->Screen().substr(server_from[k]);
            if (CountIn(alice, "[bob] entered.") == 1) ++joins[k].entered_once;
            if (CountIn(alice, "[bob] Disconnect.") == 1) ++joins[k].departed_once;
            const bool pair = chat.bare() || (CountIn(server, "enjoy chatting") == 1 &&
                                              CountIn(server, "# [alice] & [bob] enjoy chatting\n") == 1);
            if (CountIn(server, "# [bob] has entered. #") == 1 && pair && CountIn(server, "Disconnect... #") == 1)
                ++joins[k].server_once;
        }
    }
    for (Chat& chat : chats) StartBob(chat);

    // Ways to leave, SIGKILL last: without the freeing of a dead client's
    // slot, bob stays locked out after it.
    const int leave_rounds = short_mode ? 1 : 20;
    const Way ways[] = {EXIT, CTRL_D, CTRL_C, SIGTERM_SENT, HANGUP, SIGKILL_SENT};
    std::vector<std::vector<Leaves>> leaves(std::size(ways), std::vector<Leaves>(K));
    for (std::size_t w = 0; w < std::size(ways); ++w)
        for (int round = 0; round < leave_rounds; ++round) LeaveRound(chats, ways[w], round, leaves[w]);

    for (Chat& chat : chats) EndChat(chat);
    chats.clear();

    // The first user alone, in fresh chats, idle and loaded.
    const int fresh_idle_rounds = short_mode ? 2 : 40, fresh_loaded_rounds = short_mode ? 1 : 20;
    std::vector<int> fresh_idle(K), fresh_loaded(K);
    FreshChats(kinds, fresh_idle_rounds, fresh_idle);
    {
        LoadedCores load = LoadTwoCores({});
        FreshChats(kinds, fresh_loaded_rounds, fresh_loaded);
        Unload(load);
    }

    // ---- the figures ----
    std::vector<Chat> names(K);  // for the headers
    for (std::size_t k = 0; k < K; ++k) names[k].kind = &kinds[k];

    TypedWordsTable(names,
                    pin_roles ? "Idle, every role on a core of its own: a typed word until it shows on the other screen"
                              : "Idle: a typed word until it shows on the other screen",
                    typed_words, typed_idle, judged, judge);
    TypedWordsTable(names, "Loaded: a typed word until it shows on the other screen", loaded_words, typed_loaded,
                    judged, false);

    std::printf("\nLines typed at a rate, shown on bob's screen at least once / exactly once%s\n", judged);
    Header(names, "load");
    for (std::size_t r = 0; r < std::size(rates); ++r) {
        std::printf("%-30s", rates[r].name);
        for (const Delivery& d : at_rate[r]) std::printf(" %22s", Pair(d).c_str());
        std::printf("\n");
    }

    PastesTable(names, "Idle", paste_words, paste_idle, judged, judge);
    PastesTable(names, "Loaded", paste_words, paste_loaded, judged, judge);
    LinesTable(names, "Typed lines in a quiet chat, idle machine", lines_per_size, idle_lines, judged, judge);
    LinesTable(names, "Typed lines in a quiet chat, every process on two loaded cores", lines_per_size, loaded_lines,
               judged, judge);
    BothTable(names, "Idle", both_rounds, both_idle, judged, judge);
    BothTable(names, "Loaded", both_rounds, both_loaded, judged, judge);

    std::printf("\nThe first user alone: fresh chats whose server screen was exactly right%s\n", judged);
    Header(names, "");
    std::printf("%-30s", "idle");
    for (int n : fresh_idle) std::printf(" %16d of %3d", n, fresh_idle_rounds);
    std::printf("\n%-30s", "loaded");
    for (int n : fresh_loaded) std::printf(" %16d of %3d", n, fresh_loaded_rounds);
    std::printf("\n");
    if (judge)
        std::printf("chat: at least 39 of 40 idle: %s\n", fresh_idle[0] >= fresh_idle_rounds - 1 ? "met" : "MISSED");

    std::printf("\nJoins and leaves of bob (%d rounds, no stand-in receiver): rounds shown exactly once%s\n",
                join_rounds, judged);
    std::printf("%-10s %22s %26s %34s\n", "", "alice: [bob] entered.", "alice: [bob] Disconnect.",
                "server: arrival, pair, departure");
    for (std::size_t k = 0; k < K; ++k)
        std::printf("%-10s %22d %26d %34d\n", names[k].name(), joins[k].entered_once, joins[k].departed_once,
                    joins[k].server_once);
    if (judge) {
        const bool met = joins[0].entered_once >= join_rounds - 1 && joins[0].departed_once >= join_rounds - 1 &&
                         joins[0].server_once >= join_rounds - 1;
        std::printf("chat, each in at least %d of %d: %s\n", join_rounds - 1, join_rounds, met ? "met" : "MISSED");
    }

    std::printf("\nWays to leave while the other user chats (%d rounds each): rounds right on the other screen, "
                "at the server, slot free within 1.5 s, let in again; all four%s\n",
                leave_rounds, judged);
    Header(names, "way", 26);
    for (std::size_t w = 0; w < std::size(ways); ++w) {
        std::printf("%-30s", WAY_NAMES[ways[w]]);
        for (const Leaves& l : leaves[w]) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%d %d %d %d; %d of %d", l.other_screen, l.server, l.slot_free, l.let_in,
                          l.right, l.rounds);
            std::printf(" %26s", cell);
        }
        std::printf("\n");
    }
    if (judge) {
        for (std::size_t w = 0; w < std::size(ways); ++w)
            std::printf("chat, %s: at least %d of %d right: %s\n", WAY_NAMES[ways[w]], leave_rounds - 1, leave_rounds,
                        leaves[w][0].right >= leave_rounds - 1 ? "met" : "MISSED");
    }

    std::printf("\nPeak resident memory (VmHWM), against the bare server blocked in msgrcv (%ld KiB)%s\n",
                floor_kib, judged);
    Header(names, "process", 12);
    for (std::size_t p = 0; p < std::size(process_names); ++p) {
        std::printf("%-30s", process_names[p]);
        for (std::size_t k = 0; k < K; ++k) std::printf(" %8ld KiB", peak[p][k]);
        const double r = static_cast<double>(peak[p][0]) / static_cast<double>(floor_kib);
        std::printf("   chat/floor %.2f%s\n", r, short_mode ? "" : (r <= 1.5 ? "  met" : "  MISSED (goal 1.5)"));
    }
    return 0;
}
