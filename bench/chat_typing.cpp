// Typing on alice's terminal: a word typed alone until it stands on bob's
// screen, lines typed at 5, 20 and 100 words a second, and lines of 2, 3, 5
// and 10 words typed in a quiet chat, each word counted on bob's screen.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

using std::chrono::duration;

// ---- the typed word ----------------------------------------------------------

namespace {

// Types one word on alice's terminal once everything waits and 20 ms after the
// word before it (as a person types); the time until bob's screen shows it,
// negative when it never does.
double TypedWordMicros(Chat& chat, const std::string& word) {
    if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
    // The 20 ms run from this chat's own last word, not from another chat's. If they have already
    // passed, the sleep returns at once.
    std::this_thread::sleep_until(chat.last_typed + 20ms);
    // Rest is checked again after the sleep, so that the clock starts on a chat known to be
    // waiting just before.
    if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
    // The clock starts before TypeLine, so the time to hand the word to the terminal is part of
    // the figure.
    const auto start = Clock::now();
    chat.last_typed = start;
    chat.alice->TypeLine(word);
    // The newline makes the match cover the whole line, so a longer word with the same beginning
    // is not taken for this one. After 2 s the word is given up as missed.
    if (!chat.bob->WaitFor("[alice]: " + word + "\n", 1, 2s)) return -1;
    return duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

// A missed word only raises missed and leaves no time in micros, so the percentiles speak of shown
// words alone. Turns rotate, so that no kind always follows the same point of a round: with three
// kinds, word 1 runs 1, 2, 0. An entry of out for each chat must exist beforehand.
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

// The chats must hold the chat at 0 and the bare chat at 1, as the ratios are taken by index.
// Medians of 105 and 100 us give 1.050, within the goal; the bare chat's own row shows 1.000.
// Missed words have a column but no part in the verdict.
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

// ---- lines typed at a rate ---------------------------------------------------

namespace {

// Types each word and Enter, rate words a second.
void TypeAtRate(std::vector<Chat>& chats, Chat& chat, const std::vector<std::string>& words, int rate) {
    // The division is done in floating point, since 1 / rate in whole numbers would be 0 for these
    // rates; 20 words a second gives a step of 50 ms.
    const auto step = std::chrono::duration_cast<Clock::duration>(duration<double>(1.0 / rate));
    auto next = Clock::now();
    for (const std::string& word : words) {
        // The wait keeps reading every chat's terminals, so that none fills up while the words are
        // spaced out.
        while (Clock::now() < next) {
            PumpAll(chats);
            std::this_thread::sleep_for(200us);
        }
        chat.alice->TypeLine(word);
        // The next time is reckoned from the planned one, not from now: a word typed late does not
        // delay those after it, and the rate holds over the whole line-up.
        next += step;
    }
}

}  // namespace

std::vector<AtRate> TypeAtRates(std::vector<Chat>& chats, bool short_mode) {
    const std::size_t K = chats.size();
    struct Rate {
        const char* name;
        int rate;  // words a second
        int words;
        int rounds;
    };
    // A full round types for about 4, 4 and 2 seconds: 20 words at 5, 80 at 20 and 200 at 100 a
    // second.
    const Rate rates[] = {
        {"typed, 5 words/s", 5, short_mode ? 3 : 20, short_mode ? 1 : 3},
        {"typed, 20 words/s", 20, short_mode ? 10 : 80, short_mode ? 1 : 3},
        {"typed, 100 words/s", 100, short_mode ? 20 : 200, short_mode ? 1 : 3},
    };
    std::vector<AtRate> at_rate;
    // at_rate gets one entry for each rate in the same order, so r below indexes both.
    for (const Rate& rate : rates) at_rate.push_back({rate.name, std::vector<Delivery>(K)});
    for (std::size_t r = 0; r < std::size(rates); ++r)
        for (int round = 0; round < rates[r].rounds; ++round)
            for (std::size_t turn = 0; turn < K; ++turn) {
                const std::size_t which = (round + turn) % K;
                Chat& chat = chats[which];
                const auto words = Words("l" + std::to_string(r) + "r" + std::to_string(round) + "n", rates[r].words);
                // Only the first word of a round is sure to meet a chat at rest; TypeAtRate then
                // keeps its pace whether or not the copies of the word before are out.
                if (!WaitIdle(chat)) Fail("the receivers do not come back to msgrcv");
                TypeAtRate(chats, chat, words, rates[r].rate);
                // Counting waits until the chat has settled: a word still on its way would look
                // lost, and a second copy would go unseen.
                Settle(chats, chat);
                Count(chat, words, at_rate[r].delivery[which]);
            }
    return at_rate;
}

void AtRatesTable(const std::vector<Chat>& chats, const std::vector<AtRate>& at_rate, const char* judged) {
    std::printf("\nLines typed at a rate, shown on bob's screen at least once / exactly once%s\n", judged);
    Header(chats, "load");
    for (const AtRate& rate : at_rate) {
        std::printf("%-30s", rate.name);
        for (const Delivery& d : rate.delivery) std::printf(" %22s", Pair(d).c_str());
        std::printf("\n");
    }
}

// ---- typed lines -------------------------------------------------------------

namespace {

// The position here is also the index into Lines::sizes, so the order and the number of sizes must
// agree with it.
constexpr int LINE_SIZES[4] = {2, 3, 5, 10};

}  // namespace

// The time from TypeLineAndWatch is dropped, as only the counts matter here. That call also waits
// until the line is over, so Count can follow directly. The prefix carries the index of the size,
// not the size itself: index 2 stands for lines of five words.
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

void LinesTable(const std::vector<Chat>& chats, const char* title, int lines_per_size, const std::vector<Lines>& lines,
                const char* judged, bool judge) {
    std::printf("\n%s (%d lines of each size, turn about), at least once / exactly once%s\n", title, lines_per_size,
                judged);
    Header(chats, "words a line");
    // The last row adds up words, not lines, so long lines weigh more: ten lines of each size make
    // 200 words, 100 of them from the lines of ten.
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
    // Each size must be perfect by itself. A word shown twice fails here, although it counts as
    // shown at least once.
    for (int size = 0; size < 4; ++size) met = met && lines[0].sizes[size].exactly_once == lines[0].sizes[size].typed;
    std::printf("chat, every size 100 %% exactly once: %s\n", met ? "met" : "MISSED");
}
