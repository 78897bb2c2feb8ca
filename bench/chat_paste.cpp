// A pasted line of words on alice's terminal: how soon it stands whole on
// bob's screen, and how many of its words show there at least and exactly once.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

// Pastes are timed and counted here, then summed up in a table. Each paste goes through
// TypeLineAndWatch for its time, then Settle, and only then Count, so that late or repeated copies
// are counted too. The chat that begins moves on by one each round: with three kinds, round 1 runs
// 1, 2, 0. Results are added to out, which must already hold an entry for each chat.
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

void PastesTable(const std::vector<Chat>& chats, const char* title, int size, const std::vector<Pastes>& p,
                 const char* judged, bool judge) {
    std::printf("\n%s: a pasted line of %d words until it stands whole on bob's screen (%zu pastes each)%s\n", title,
                size, p[0].whole_ms.size(), judged);
    std::printf("%-10s %12s %12s %14s %24s\n", "", "median ms", "longest ms", "whole pastes", ">= once / once");
    for (std::size_t k = 0; k < chats.size(); ++k) {
        // Negative times mark pastes that never stood whole; they stay out of the median and the
        // longest, and show only in the "whole pastes" column.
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
        // The sizes are compared because the median hides failures: of 12, 14 and -1 ms it sees
        // two good values, yet the goal is missed.
        const bool met = whole.size() == p[0].whole_ms.size() && Median(whole) <= 30.0 &&
                         p[0].delivery.exactly_once == p[0].delivery.typed;
        std::printf("chat: every paste whole, median within 30 ms, 100 %% exactly once: %s\n", met ? "met" : "MISSED");
    }
}
