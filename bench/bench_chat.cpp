// The chat end to end, beside the bare C chat (bare_server, bare_client) on
// keys of its own: both run at once in one private IPC namespace, each as a
// server and two clients "alice" and "bob" on pseudo-terminals, and they are
// driven the same way, turn about.
//
//  - typed word: a word typed on alice's terminal until it stands on bob's
//    screen, while every receiver waits in msgrcv;
//  - delivery: how many of the lines typed at 5, 20 and 100 words a second,
//    and of a pasted line of 50 words, bob's screen shows at least once and
//    exactly once;
//  - memory: the peak resident set (VmHWM) of every process at the end.
//
// BENCH_SHORT=1 in the environment runs a few words of each, only to show
// that it works; its figures mean nothing.

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    std::unique_ptr<Terminal> server, alice, bob;
    pid_t alice_receiver = -1, bob_receiver = -1;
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

void StartChat(Chat& chat, const std::string& dir, const std::string& server, const std::string& client) {
    chat.server = std::make_unique<Terminal>(dir + "/" + server, std::vector<std::string>{server});
    if (!chat.server->WaitFor("! Chatting server started !")) Fail(std::string(chat.kind) + ": no server");
    chat.alice = std::make_unique<Terminal>(dir + "/" + client, std::vector<std::string>{client, "alice"});
    if (!chat.alice->WaitFor("CHAT> ")) Fail(std::string(chat.kind) + ": alice did not start");
    chat.bob = std::make_unique<Terminal>(dir + "/" + client, std::vector<std::string>{client, "bob"});
    if (!chat.bob->WaitFor("CHAT> ")) Fail(std::string(chat.kind) + ": bob did not start");
    chat.alice_receiver = WaitOnlyChild(chat.alice->Pid());
    chat.bob_receiver = WaitOnlyChild(chat.bob->Pid());
    if (chat.alice_receiver < 0 || chat.bob_receiver < 0 || !WaitIdle(chat))
        Fail(std::string(chat.kind) + ": the receivers do not wait");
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

// Types one word on alice's terminal once everything waits, and gives the time
// until bob's screen shows it (negative when it never does).
double TypedWordMicros(Chat& chat, const std::string& word) {
    if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
    const auto start = Clock::now();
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

void Paste(Chat& chat, const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    chat.alice->TypeLine(line);
}

// ---- memory ----------------------------------------------------------------

long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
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
    chats[1].kind = "bare";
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
    for (std::size_t l = 0; l < std::size(loads); ++l) {
        delivery[0].emplace_back();
        delivery[1].emplace_back();
        for (int round = 0; round < loads[l].rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (round + turn) % 2;
                Chat& chat = chats[which];
                const auto words = Words("l" + std::to_string(l) + "r" + std::to_string(round) + "n", loads[l].words);
                if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
                if (loads[l].rate > 0) TypeAtRate(chats, chat, words, loads[l].rate);
                else Paste(chat, words);
                Settle(chats, chat);
                Count(chat, words, delivery[which][l]);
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
    for (std::size_t l = 0; l < std::size(loads); ++l) {
        const Delivery& c = delivery[0][l];
        const Delivery& b = delivery[1][l];
        std::printf("%-26s %7d %14s %14s %14s %14s\n", loads[l].name, c.typed,
                    Percent(c.at_least_once, c.typed).c_str(), Percent(c.exactly_once, c.typed).c_str(),
                    Percent(b.at_least_once, b.typed).c_str(), Percent(b.exactly_once, b.typed).c_str());
    }
    const Delivery& at20 = delivery[0][1];
    if (!short_mode)
        std::printf("at 20 words a second, shown at least once: %s (goal 100 %%: %s)\n",
                    Percent(at20.at_least_once, at20.typed).c_str(),
                    at20.at_least_once == at20.typed ? "met" : "MISSED");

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
