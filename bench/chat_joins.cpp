// Joins and leaves: bob starts and leaves again and again while alice chats;
// what alice's screen and the server show of each arrival and departure.

#include <cstdio>
#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

// All chats side by side. A round counts when alice's screen shows "[bob]
// entered." and "[bob] Disconnect." once each, and the server one arrival,
// one pair line naming both (not asked of the bare server) and one departure.
std::vector<Joins> JoinsAndLeaves(std::vector<Chat>& chats, int rounds) {
    const std::size_t K = chats.size();
    std::vector<Joins> joins(K);
    // Bob leaves every chat before the first round, so that each round begins with alice and the
    // server alone. A WaitExit result other than 0 goes to Fail.
    for (Chat& chat : chats) {
        chat.bob->TypeLine("exit");
        if (chat.bob->WaitExit() != 0) Fail(std::string(chat.name()) + ": bob did not leave");
    }
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::size_t> alice_from(K), server_from(K);
        for (std::size_t k = 0; k < K; ++k) {
            Chat& chat = chats[k];
            // The chat must rest before the screens are marked: text of the round before that came
            // in later would stand behind the mark and be counted for this round.
            if (!AllWait(chat, {chat.alice->Pid()}, {chat.server->Pid(), chat.alice_receiver}))
                Fail("the chat does not come to rest");
            // The screen lengths mark where the round begins. They are taken before StartBob, so
            // that all the arrival prints falls behind them.
            alice_from[k] = chat.alice->Screen().size();
            server_from[k] = chat.server->Screen().size();
            StartBob(chat);
        }
        // Each bob is started before the first is told to leave, so the joins of the chats
        // overlap. Waiting for bob's receiver too keeps the arrival's messages from mixing with
        // the departure's.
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
            chat.alice->Settled();
            chat.server->Settled();
            const std::string alice = chat.alice->Screen().substr(alice_from[k]);
            const std::string server = chat.server->Screen().substr(server_from[k]);
            if (CountIn(alice, "[bob] entered.") == 1) ++joins[k].entered_once;
            if (CountIn(alice, "[bob] Disconnect.") == 1) ++joins[k].departed_once;
            // The short text is counted as well as the whole line: a right pair line plus one with
            // other names gives 2 and 1, and the round does not count.
            const bool pair = chat.bare() || (CountIn(server, "enjoy chatting") == 1 &&
                                              CountIn(server, "# [alice] & [bob] enjoy chatting\n") == 1);
            if (CountIn(server, "# [bob] has entered. #") == 1 && pair && CountIn(server, "Disconnect... #") == 1)
                ++joins[k].server_once;
        }
    }
    // Bob comes back because other scenarios use chat.bob and bob_receiver without checking them.
    for (Chat& chat : chats) StartBob(chat);
    return joins;
}

// The entries of joins follow the order of chats, and the goal looks at entry 0 alone. Each column
// may miss one round, not necessarily the same one: of 20 rounds, 19, 19 and 19 still meet it.
void JoinsTable(const std::vector<Chat>& chats, int rounds, const std::vector<Joins>& joins, const char* judged,
                bool judge) {
    std::printf("\nJoins and leaves of bob (%d rounds, no stand-in receiver): rounds shown exactly once%s\n", rounds,
                judged);
    std::printf("%-10s %22s %26s %34s\n", "", "alice: [bob] entered.", "alice: [bob] Disconnect.",
                "server: arrival, pair, departure");
    for (std::size_t k = 0; k < chats.size(); ++k)
        std::printf("%-10s %22d %26d %34d\n", chats[k].name(), joins[k].entered_once, joins[k].departed_once,
                    joins[k].server_once);
    if (judge) {
        const bool met = joins[0].entered_once >= rounds - 1 && joins[0].departed_once >= rounds - 1 &&
                         joins[0].server_once >= rounds - 1;
        std::printf("chat, each in at least %d of %d: %s\n", rounds - 1, rounds, met ? "met" : "MISSED");
    }
}
