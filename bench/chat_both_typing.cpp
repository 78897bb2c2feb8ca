// Both typing: alice and bob each type a line of five words at the same
// moment; every word counted on the other screen.

#include <cstdio>
#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

// rounds of both lines in each chat, the chats turn about.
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
