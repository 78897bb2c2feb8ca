// Ways to leave: bob leaves by exit, Ctrl-D, Ctrl-C, SIGTERM, a closed
// terminal and SIGKILL while alice chats; whether the departure shows once
// (none for SIGKILL), the slot is free within 1.5 s and bob is let in again.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

namespace {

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

// SIGKILL last: without the freeing of a dead client's slot, bob stays locked
// out after it.
const Way WAYS[] = {EXIT, CTRL_D, CTRL_C, SIGTERM_SENT, HANGUP, SIGKILL_SENT};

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

// One round for every chat at once: alice types a word, bob leaves by way,
// alice types another 300 ms later (during bob's goodbye), then bob comes back;
// a chat that did not let bob back in the round before is made anew first.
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
        // A client that does not end (a BENCH_LANDED build may prompt on after
        // Ctrl-C) is ended with its terminal below.
        chat.bob->WaitExit(2s);
        if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
            Fail(std::string(chat.name()) + ": the chat does not come to rest after a leave");
    }
    for (std::size_t k = 0; k < kinds; ++k) {
        Chat& chat = chats[k];
        chat.alice->Settled();
        chat.server->Settled();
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

}  // namespace

std::vector<std::vector<Leaves>> WaysToLeave(std::vector<Chat>& chats, int rounds) {
    std::vector<std::vector<Leaves>> leaves(std::size(WAYS), std::vector<Leaves>(chats.size()));
    for (std::size_t w = 0; w < std::size(WAYS); ++w)
        for (int round = 0; round < rounds; ++round) LeaveRound(chats, WAYS[w], round, leaves[w]);
    return leaves;
}

void WaysTable(const std::vector<Chat>& chats, int rounds, const std::vector<std::vector<Leaves>>& leaves,
               const char* judged, bool judge) {
    std::printf("\nWays to leave while the other user chats (%d rounds each): rounds right on the other screen, "
                "at the server, slot free within 1.5 s, let in again; all four%s\n",
                rounds, judged);
    Header(chats, "way", 26);
    for (std::size_t w = 0; w < std::size(WAYS); ++w) {
        std::printf("%-30s", WAY_NAMES[WAYS[w]]);
        for (const Leaves& l : leaves[w]) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%d %d %d %d; %d of %d", l.other_screen, l.server, l.slot_free, l.let_in,
                          l.right, l.rounds);
            std::printf(" %26s", cell);
        }
        std::printf("\n");
    }
    if (judge) {
        for (std::size_t w = 0; w < std::size(WAYS); ++w)
            std::printf("chat, %s: at least %d of %d right: %s\n", WAY_NAMES[WAYS[w]], rounds - 1, rounds,
                        leaves[w][0].right >= rounds - 1 ? "met" : "MISSED");
    }
}
