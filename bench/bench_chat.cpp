// The chat end to end, beside the bare C chat (bare_server, bare_client) on
// keys of its own: both run at once in one private IPC namespace, each as a
// server and two clients "alice" and "bob" on pseudo-terminals, and they are
// driven the same way, turn about.
//
//  - typed word: a word typed on alice's terminal until it stands on bob's
//    screen, while every receiver waits in msgrcv;
//  - delivery: how many of the lines typed at 5, 20 and 100 words a second,
//    and of a pasted line of 50 words, bob's screen shows at least once and
//    exactly once, and how soon a pasted line stands whole on it;
//  - typed lines: lines of 2, 3, 5 and 10 words typed in a quiet chat (every
//    receiver waits before each line), on an idle machine and with every
//    process on two cores that two busy loops keep loaded;
//  - both typing: alice and bob each type a line of five words at the same
//    moment;
//  - memory: the peak resident set (VmHWM) of every process at the end;
//  - joins and leaves: bob starts and leaves 20 times while alice chats;
//    what alice's screen and the server show of each arrival and departure.
//
// BENCH_SHORT=1 in the environment runs a few words of each, only to show
// that it works; its figures mean nothing.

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

struct Chat {
    const char* kind;  // "chat" or "bare"
    key_t msq_key;     // the key of its queue
    std::string client_program;
    std::unique_ptr<Terminal> server, alice, bob;
    pid_t alice_receiver = -1, bob_receiver = -1;
    Clock::time_point last_typed{};  // when the last typed word of the typed-word figure was typed
};

// Everything the terminals have shown is read, so that no program waits on
// a full terminal.
void PumpAll(std::vector<Chat>& chats) {
    for (Chat& chat : chats) {
        chat.server->Screen();
        chat.alice->Screen();
        chat.bob->Screen();
    }
}

// Both senders are back at their prompt (every copy of the last word is out)
// and the three receivers wait: the next word's copies go one to each.
bool WaitIdle(Chat& chat) {
    for (pid_t sender : {chat.alice->Pid(), chat.bob->Pid()})
        if (!WaitUntil([sender] { return SleepingIn(sender) == SYS_read; })) return false;
    return WaitBlockedInMsgrcv(chat.server->Pid()) && WaitBlockedInMsgrcv(chat.alice_receiver) &&
           WaitBlockedInMsgrcv(chat.bob_receiver);
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_chat: %s\n", what.c_str());
    std::exit(1);
}

// Nothing is on the chat's queue.
bool QueueEmpty(const Chat& chat) {
    msqid_ds stat{};
    return msgctl(msgget(chat.msq_key, 0), IPC_STAT, &stat) == 0 && stat.msg_qnum == 0;
}

// Starts bob's client and waits until its receiver waits too.
void StartBob(Chat& chat) {
    chat.bob = std::make_unique<Terminal>(chat.client_program, std::vector<std::string>{"client", "bob"});
    if (!chat.bob->WaitFor("CHAT> ")) Fail(std::string(chat.kind) + ": bob did not start");
    chat.bob_receiver = WaitOnlyChild(chat.bob->Pid());
    if (chat.bob_receiver < 0) Fail(std::string(chat.kind) + ": bob has no receiver");
}

void StartChat(Chat& chat, const std::string& dir, const std::string& server, const std::string& client) {
    chat.client_program = dir + "/" + client;
    chat.server = std::make_unique<Terminal>(dir + "/" + server, std::vector<std::string>{server});
    if (!chat.server->WaitFor("! Chatting server started !")) Fail(std::string(chat.kind) + ": no server");
    // Alone, alice has two receivers for the three copies of her arrival, and
    // the server may count her twice and then never print a pair line. A
    // stand-in receiver takes the third copy, so that the joins and leaves of
    // bob are measured from a server that counted her once.
    const pid_t taker = fork();
    if (taker == 0) {
        char record[8 + 2248];
        _exit(msgrcv(msgget(chat.msq_key, 0), record, sizeof record - 8, 0, 0) < 0 ? 1 : 0);
    }
    if (taker < 0 || !WaitBlockedInMsgrcv(taker)) Fail("no stand-in receiver");
    chat.alice = std::make_unique<Terminal>(chat.client_program, std::vector<std::string>{client, "alice"});
    if (!chat.alice->WaitFor("CHAT> ")) Fail(std::string(chat.kind) + ": alice did not start");
    if (!WaitGone(taker)) kill(taker, SIGKILL);
    waitpid(taker, nullptr, 0);
    chat.alice_receiver = WaitOnlyChild(chat.alice->Pid());
    StartBob(chat);
    if (chat.alice_receiver < 0 || !WaitIdle(chat)) Fail(std::string(chat.kind) + ": the receivers do not wait");
}

void EndChat(Chat& chat) {
    chat.alice->TypeLine("exit");
    chat.bob->TypeLine("exit");
    chat.alice->WaitExit();
    chat.bob->WaitExit();
    chat.server->Interrupt();
    chat.server->WaitExit();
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
// passed since the word before it (a word typed alone, as a person types:
// the chat's sender paces only records that come within 5 ms of the one
// before), and gives the time until bob's screen shows it (negative when it
// never does).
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
        if (Clock::now() > deadline) Fail(std::string(chat.kind) + ": a typed line does not end");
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

// ---- two loaded cores --------------------------------------------------------

// Every process of the chats, the driver itself, and two busy loops, on the
// first two cores that the driver may use; Unload puts everything back.
struct LoadedCores {
    cpu_set_t all{};
    std::vector<pid_t> pids;
    std::vector<pid_t> loops;
};

bool PinTo(pid_t pid, const cpu_set_t& cores) {
    return sched_setaffinity(pid, sizeof cores, &cores) == 0;
}

LoadedCores LoadTwoCores(std::vector<Chat>& chats) {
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
    for (Chat& chat : chats)
        for (pid_t pid : {chat.server->Pid(), chat.alice->Pid(), chat.alice_receiver, chat.bob->Pid(),
                          chat.bob_receiver})
            load.pids.push_back(pid);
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

void TypeLines(std::vector<Chat>& chats, const char* tag, int lines_per_size, Lines (&lines)[2]) {
    for (int line = 0; line < lines_per_size; ++line)
        for (int size = 0; size < 4; ++size)
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (line + turn) % 2;
                const auto words = Words(std::string(tag) + std::to_string(size) + "r" + std::to_string(line) + "w",
                                         LINE_SIZES[size]);
                TypeLineAndWatch(chats, chats[which], words);
                Count(chats[which], words, lines[which].sizes[size]);
            }
}

std::string Percent(int part, int whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
    return text;
}

}  // namespace

int main(int, char** argv) {
    EnterPrivateIpcNamespace();
    const bool short_mode = std::getenv("BENCH_SHORT") != nullptr;
    std::string dir = argv[0];
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));

    std::vector<Chat> chats(2);
    chats[0].kind = "chat";
    chats[0].msq_key = 555567;
    chats[1].kind = "bare";
    chats[1].msq_key = 655567;
    StartChat(chats[0], dir, "server", "client");
    StartChat(chats[1], dir, "bare_server", "bare_client");

    // Typed word: the two chats turn about, and which goes first alternates.
    const int typed_words = short_mode ? 10 : 400;
    std::vector<double> micros[2];
    int missed[2] = {0, 0};
    for (int i = 0; i < typed_words; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (i + turn) % 2;
            const double us = TypedWordMicros(chats[which], "t" + std::to_string(i) + "z");
            if (us < 0) ++missed[which];
            else micros[which].push_back(us);
        }
        PumpAll(chats);
    }

    // Delivery, at each rate and pasted, for both chats turn about.
    struct Load {
        const char* name;
        int rate;  // words a second; 0 pasted as one line
        int words;
        int rounds;
    };
    const Load loads[] = {
        {"typed, 5 words/s", 5, short_mode ? 3 : 20, short_mode ? 1 : 3},
        {"typed, 20 words/s", 20, short_mode ? 10 : 80, short_mode ? 1 : 3},
        {"typed, 100 words/s", 100, short_mode ? 20 : 200, short_mode ? 1 : 3},
        // A burst is a matter of chance: more rounds of it.
        {"pasted line of 50 words", 0, short_mode ? 10 : 50, short_mode ? 1 : 10},
    };
    std::vector<Delivery> delivery[2];
    std::vector<double> paste_ms[2];  // until a paste stood whole on bob's screen; negative: never
    for (std::size_t l = 0; l < std::size(loads); ++l) {
        delivery[0].emplace_back();
        delivery[1].emplace_back();
        for (int round = 0; round < loads[l].rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (round + turn) % 2;
                Chat& chat = chats[which];
                const auto words = Words("l" + std::to_string(l) + "r" + std::to_string(round) + "n", loads[l].words);
                if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
                if (loads[l].rate > 0) {
                    TypeAtRate(chats, chat, words, loads[l].rate);
                } else {
                    paste_ms[which].push_back(TypeLineAndWatch(chats, chat, words));
                }
                Settle(chats, chat);
                Count(chat, words, delivery[which][l]);
            }
        }
    }

    // Typed lines in a quiet chat, idle and on two loaded cores.
    const int lines_per_size = short_mode ? 2 : 50;
    Lines idle_lines[2] = {}, loaded_lines[2] = {};
    TypeLines(chats, "i", lines_per_size, idle_lines);
    {
        LoadedCores load = LoadTwoCores(chats);
        TypeLines(chats, "c", lines_per_size, loaded_lines);
        Unload(load);
    }

    // Both typing a line of five words at the same moment.
    const int both_rounds = short_mode ? 2 : 20;
    Delivery both[2];
    for (int round = 0; round < both_rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            Chat& chat = chats[which];
            const auto from_alice = Words("ba" + std::to_string(round) + "w", 5);
            const auto from_bob = Words("bb" + std::to_string(round) + "w", 5);
            if (!WaitIdle(chat) || !WaitUntil([&] { return QueueEmpty(chat); }))
                Fail("the chat does not come to rest");
            chat.alice->TypeLine(Line(from_alice));
            chat.bob->TypeLine(Line(from_bob));
            Settle(chats, chat);
            Count(chat, from_alice, both[which]);
            for (const std::string& word : from_bob) {
                const int shown = chat.alice->Count("[bob]: " + word + "\n");
                ++both[which].typed;
                if (shown >= 1) ++both[which].at_least_once;
                if (shown == 1) ++both[which].exactly_once;
            }
        }
    }

    // Memory: the peak of each process over the whole run.
    struct Process {
        const char* name;
        pid_t chat, bare;
    };
    const Process processes[] = {
        {"server", chats[0].server->Pid(), chats[1].server->Pid()},
        {"client sender (alice)", chats[0].alice->Pid(), chats[1].alice->Pid()},
        {"client receiver (alice)", chats[0].alice_receiver, chats[1].alice_receiver},
        {"client sender (bob)", chats[0].bob->Pid(), chats[1].bob->Pid()},
        {"client receiver (bob)", chats[0].bob_receiver, chats[1].bob_receiver},
    };
    long peak[std::size(processes)][2];
    for (std::size_t p = 0; p < std::size(processes); ++p) {
        peak[p][0] = PeakKiB(processes[p].chat);
        peak[p][1] = PeakKiB(processes[p].bare);
    }
    const long floor_kib = peak[0][1];  // the bare server: a bare C process blocked in msgrcv

    // Joins and leaves: bob leaves and comes back, both chats side by side.
    // A round counts when alice's screen shows "[bob] entered." and "[bob]
    // Disconnect." exactly once, and the server one arrival, one pair line
    // naming both, one departure (the bare server prints no pair line).
    const int join_rounds = short_mode ? 2 : 20;
    struct Joins {
        int entered_once = 0, departed_once = 0, server_once = 0;
    } joins[2];
    const auto all_wait = [](Chat& chat, std::initializer_list<pid_t> receivers) {
        for (pid_t sender : {chat.alice->Pid()})
            if (!WaitUntil([sender] { return SleepingIn(sender) == SYS_read; })) return false;
        for (pid_t pid : receivers)
            if (!WaitBlockedInMsgrcv(pid)) return false;
        return WaitUntil([&] { return QueueEmpty(chat); });
    };
    for (Chat& chat : chats) {
        chat.bob->TypeLine("exit");
        if (chat.bob->WaitExit() != 0) Fail(std::string(chat.kind) + ": bob did not leave");
    }
    for (int round = 0; round < join_rounds; ++round) {
        std::size_t alice_from[2], server_from[2];
        for (int which = 0; which < 2; ++which) {
            Chat& chat = chats[which];
            if (!all_wait(chat, {chat.server->Pid(), chat.alice_receiver})) Fail("the chat does not come to rest");
            alice_from[which] = chat.alice->Screen().size();
            server_from[which] = chat.server->Screen().size();
            StartBob(chat);
        }
        for (Chat& chat : chats) {
            if (!all_wait(chat, {chat.server->Pid(), chat.alice_receiver, chat.bob_receiver}) ||
                !WaitUntil([&] { return SleepingIn(chat.bob->Pid()) == SYS_read; }))
                Fail("the chat does not come to rest after a join");
            chat.bob->TypeLine("exit");
        }
        for (int which = 0; which < 2; ++which) {
            Chat& chat = chats[which];
            if (chat.bob->WaitExit() != 0) Fail(std::string(chat.kind) + ": bob did not leave");
            if (!all_wait(chat, {chat.server->Pid(), chat.alice_receiver})) Fail("the chat does not come to rest");
            chat.alice->Settle(20ms);
            chat.server->Settle(20ms);
            const std::string alice = chat.alice->Screen().substr(alice_from[which]);
            const std::string server = chat.server->Screen().substr(server_from[which]);
            const auto count = [](const std::string& screen, const std::string& text) {
                int n = 0;
                for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
                return n;
            };
            if (count(alice, "[bob] entered.") == 1) ++joins[which].entered_once;
            if (count(alice, "[bob] Disconnect.") == 1) ++joins[which].departed_once;
            const bool pair = which == 1 || (count(server, "enjoy chatting") == 1 &&
                                             count(server, "# [alice] & [bob] enjoy chatting\n") == 1);
            if (count(server, "# [bob] has entered. #") == 1 && pair &&
                count(server, "# [STRANGER] Disconnect... #") == 1)
                ++joins[which].server_once;
        }
    }

    EndChat(chats[0]);
    EndChat(chats[1]);

    const char* judged = short_mode ? "  (short run: not judged)" : "";
    std::printf("\nA typed word until it shows on the other screen (%d words each, turn about)%s\n", typed_words,
                judged);
    std::printf("%-10s %12s %12s %12s %8s\n", "", "median us", "p90 us", "p99 us", "missed");
    for (int which = 0; which < 2; ++which)
        std::printf("%-10s %12.0f %12.0f %12.0f %8d\n", chats[which].kind, Median(micros[which]),
                    Percentile(micros[which], 0.9), Percentile(micros[which], 0.99), missed[which]);
    const double ratio = Median(micros[0]) / Median(micros[1]);
    std::printf("ratio of the medians chat/bare: %.3f (goal at most 1.15%s)\n", ratio,
                short_mode ? "" : (ratio <= 1.15 ? ": met" : ": MISSED"));

    std::printf("\nLines shown on bob's screen, the chat and the bare chat turn about%s\n", judged);
    std::printf("%-26s %7s %14s %14s %14s %14s\n", "load", "lines", "chat >= once", "chat once",
                "bare >= once", "bare once");
    const auto row = [](const char* name, const Delivery& c, const Delivery& b) {
        std::printf("%-26s %7d %14s %14s %14s %14s\n", name, c.typed, Percent(c.at_least_once, c.typed).c_str(),
                    Percent(c.exactly_once, c.typed).c_str(), Percent(b.at_least_once, b.typed).c_str(),
                    Percent(b.exactly_once, b.typed).c_str());
    };
    for (std::size_t l = 0; l < std::size(loads); ++l) row(loads[l].name, delivery[0][l], delivery[1][l]);
    const Delivery& at20 = delivery[0][1];
    if (!short_mode)
        std::printf("at 20 words a second, shown at least once: %s (goal 100 %%: %s)\n",
                    Percent(at20.at_least_once, at20.typed).c_str(),
                    at20.at_least_once == at20.typed ? "met" : "MISSED");

    std::printf("\nA pasted line of %d words until it stands whole on bob's screen (%zu pastes each)%s\n",
                loads[3].words, paste_ms[0].size(), judged);
    std::printf("%-10s %12s %12s %16s\n", "", "median ms", "longest ms", "whole within 1 s");
    int chat_pastes_in_time = 0;
    for (int which = 0; which < 2; ++which) {
        std::vector<double> whole;
        int in_time = 0;
        for (double ms : paste_ms[which])
            if (ms >= 0) {
                whole.push_back(ms);
                if (ms <= 1000) ++in_time;
            }
        if (which == 0) chat_pastes_in_time = in_time;
        std::printf("%-10s %12.1f %12.1f %10d of %zu\n", chats[which].kind, Median(whole),
                    whole.empty() ? 0.0 : *std::max_element(whole.begin(), whole.end()), in_time,
                    paste_ms[which].size());
    }
    if (!short_mode)
        std::printf("every paste whole within a second: %s\n",
                    chat_pastes_in_time == static_cast<int>(paste_ms[0].size()) ? "met" : "MISSED");

    const auto lines_table = [&](const char* title, Lines (&lines)[2], double at_least_goal, double once_goal) {
        std::printf("\n%s (%d lines of each size, turn about)%s\n", title, lines_per_size, judged);
        std::printf("%-26s %7s %14s %14s %14s %14s\n", "words a line", "words", "chat >= once", "chat once",
                    "bare >= once", "bare once");
        Delivery total[2];
        for (int size = 0; size < 4; ++size) {
            const std::string name = std::to_string(LINE_SIZES[size]);
            row(name.c_str(), lines[0].sizes[size], lines[1].sizes[size]);
            for (int which = 0; which < 2; ++which) {
                total[which].typed += lines[which].sizes[size].typed;
                total[which].at_least_once += lines[which].sizes[size].at_least_once;
                total[which].exactly_once += lines[which].sizes[size].exactly_once;
            }
        }
        row("all", total[0], total[1]);
        if (short_mode) return;
        bool met = true;
        for (int size = 0; size < 4; ++size) {
            const Delivery& d = lines[0].sizes[size];
            met = met && 100.0 * d.at_least_once >= at_least_goal * d.typed &&
                  100.0 * d.exactly_once >= once_goal * d.typed;
        }
        std::printf("chat, every size: at least %.1f %% at least once", at_least_goal);
        if (once_goal > 0) std::printf(" and %.1f %% exactly once", once_goal);
        std::printf(": %s\n", met ? "met" : "MISSED");
    };
    lines_table("Typed lines in a quiet chat, idle machine", idle_lines, 99.5, 99.0);
    lines_table("Typed lines in a quiet chat, every process on two loaded cores", loaded_lines, 99.0, 0);

    std::printf("\nBoth typing a line of five words at the same moment (%d rounds), words shown on the other "
                "screen%s\n",
                both_rounds, judged);
    std::printf("%-26s %7s %14s %14s %14s %14s\n", "", "words", "chat >= once", "chat once", "bare >= once",
                "bare once");
    row("both typing", both[0], both[1]);

    std::printf("\nJoins and leaves of bob (%d rounds): rounds shown exactly once%s\n", join_rounds, judged);
    std::printf("%-10s %20s %20s %28s\n", "", "alice: [bob] entered.", "alice: [bob] Disconnect.",
                "server: arrival, pair, departure");
    for (int which = 0; which < 2; ++which)
        std::printf("%-10s %20d %20d %28d\n", chats[which].kind, joins[which].entered_once,
                    joins[which].departed_once, joins[which].server_once);
    if (!short_mode) {
        const bool met = joins[0].entered_once >= join_rounds - 1 && joins[0].departed_once >= join_rounds - 1 &&
                         joins[0].server_once >= join_rounds - 1;
        std::printf("chat, each in at least %d of %d: %s\n", join_rounds - 1, join_rounds, met ? "met" : "MISSED");
    }

    std::printf("\nPeak resident memory (VmHWM), against the bare server blocked in msgrcv (%ld KiB)%s\n",
                floor_kib, judged);
    std::printf("%-26s %10s %10s %12s\n", "process", "chat KiB", "bare KiB", "chat/floor");
    for (std::size_t p = 0; p < std::size(processes); ++p) {
        const double r = static_cast<double>(peak[p][0]) / static_cast<double>(floor_kib);
        std::printf("%-26s %10ld %10ld %12.2f%s\n", processes[p].name, peak[p][0], peak[p][1], r,
                    short_mode ? "" : (r <= 1.5 ? "  met" : "  MISSED (goal 1.5)"));
    }
    return 0;
}
