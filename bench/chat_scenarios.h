// The scenarios of bench_chat, one file each: what each runs and the table
// it prints. Each runs every kind of chat turn about or at once.
#pragma once

#include <string>
#include <vector>

#include "chat_harness.h"

// ---- chat_typing.cpp: the typed word, lines typed at a rate, typed lines -----

struct TypedWords {
    std::vector<double> micros;
    int missed = 0;
};

// count words for each chat, the chats turn about.
void TypeWords(std::vector<Chat>& chats, const char* tag, int count, std::vector<TypedWords>& out);
void TypedWordsTable(const std::vector<Chat>& chats, const char* title, int count, const std::vector<TypedWords>& t,
                     const char* judged, bool judge);

// The lines typed at one rate, counted for each kind.
struct AtRate {
    const char* name;
    std::vector<Delivery> delivery;
};

// Delivery at 5, 20 and 100 words a second, for all chats turn about.
std::vector<AtRate> TypeAtRates(std::vector<Chat>& chats, bool short_mode);
void AtRatesTable(const std::vector<Chat>& chats, const std::vector<AtRate>& at_rate, const char* judged);

// Lines of each size in a quiet chat, each word counted.
struct Lines {
    Delivery sizes[4];
};

void TypeLines(std::vector<Chat>& chats, const char* tag, int lines_per_size, std::vector<Lines>& lines);
void LinesTable(const std::vector<Chat>& chats, const char* title, int lines_per_size, const std::vector<Lines>& lines,
                const char* judged, bool judge);

// ---- chat_paste.cpp: a pasted line --------------------------------------------

struct Pastes {
    Delivery delivery;
    std::vector<double> whole_ms;  // until a paste stood whole on bob's screen; negative: never
};

// count pasted lines of size words for each chat, turn about.
void Paste(std::vector<Chat>& chats, const char* tag, int count, int size, std::vector<Pastes>& out);
void PastesTable(const std::vector<Chat>& chats, const char* title, int size, const std::vector<Pastes>& p,
                 const char* judged, bool judge);

// ---- chat_both_typing.cpp: alice and bob typing at once ------------------------

void BothTyping(std::vector<Chat>& chats, const char* tag, int rounds, std::vector<Delivery>& out);
void BothTable(const std::vector<Chat>& chats, const char* title, int rounds, const std::vector<Delivery>& both,
               const char* judged, bool judge);

// ---- chat_memory.cpp: the peak resident set of every process -------------------

struct Peaks {
    std::vector<std::vector<long>> kib;  // of each process, for each kind
    long floor_kib = 0;                  // the bare server: a bare C process blocked in msgrcv
};

Peaks PeakMemory(std::vector<Chat>& chats);
void PeaksTable(const std::vector<Chat>& chats, const Peaks& peaks, const char* judged, bool judge);

// ---- chat_joins.cpp: bob joins and leaves while alice chats ---------------------

struct Joins {
    int entered_once = 0, departed_once = 0, server_once = 0;
};

// Bob leaves, then rounds times comes back and leaves again; at the end he
// is in once more.
std::vector<Joins> JoinsAndLeaves(std::vector<Chat>& chats, int rounds);
void JoinsTable(const std::vector<Chat>& chats, int rounds, const std::vector<Joins>& joins, const char* judged,
                bool judge);

// ---- chat_ways_to_leave.cpp: bob leaves in each way while alice chats -----------

// Rounds of one way to leave, counted.
struct Leaves {
    int rounds = 0;
    int other_screen = 0;  // alice's screen: "[bob] Disconnect." once (none for SIGKILL)
    int server = 0;        // the server: one departure (none for SIGKILL)
    int slot_free = 0;     // within 1.5 s, the directory names bob with no living process
    int let_in = 0;        // bob, the same user id, let in again
    int right = 0;         // all four
};

// rounds of each way, the ways in turn: for each way, the Leaves of each kind.
std::vector<std::vector<Leaves>> WaysToLeave(std::vector<Chat>& chats, int rounds);
void WaysTable(const std::vector<Chat>& chats, int rounds, const std::vector<std::vector<Leaves>>& leaves,
               const char* judged, bool judge);

// ---- chat_first_user.cpp: the first user alone, in fresh chats ------------------

// rounds of fresh chats of every kind at once: for each kind, the chats whose
// server screen was exactly right.
void FreshChats(const std::vector<Kind>& kinds, int rounds, std::vector<int>& right);
void FreshTable(const std::vector<Chat>& chats, int idle_rounds, const std::vector<int>& idle, int loaded_rounds,
                const std::vector<int>& loaded, const char* judged, bool judge);
