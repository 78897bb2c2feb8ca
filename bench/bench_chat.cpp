// The chat end to end, beside the bare C chat and, with BENCH_LANDED, an earlier
// version: each runs a server and two clients "alice" and "bob" on terminals,
// all driven the same way, turn about. Each scenario stands in a chat_*.cpp.

#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"
#include "private_ns.h"

int main(int, char** argv) {
    // Comes before any chat is started, because processes inherit the IPC namespace of their
    // parent; the chats' fixed keys then name objects of this run only.
    EnterPrivateIpcNamespace();
    const Options options = ReadOptions();
    const bool short_mode = options.short_mode;
    const char* judged = options.judged;
    const bool judge = options.judge;
    const std::vector<Kind> kinds = MakeKinds(argv[0], options);
    const std::size_t K = kinds.size();

    std::vector<Chat> chats(K);
    for (std::size_t k = 0; k < K; ++k) {
        // Each chat points into kinds, so kinds must outlive the chats and must not be resized.
        // Index k means the same kind in chats and in all the result vectors below.
        chats[k].kind = &kinds[k];
        StartChat(chats[k]);
    }

    // ---- idle ----
    const int typed_words = short_mode ? 10 : 400;
    std::vector<TypedWords> typed_idle(K), typed_loaded(K);
    // Pinning covers only this idle run of typed words and is undone straight after, so the
    // scenarios that follow do not run pinned.
    if (options.pin_roles) {
        const PinnedRoles pinned = PinRoles(chats);
        TypeWords(chats, "t", typed_words, typed_idle);
        UnpinRoles(pinned);
    } else {
        TypeWords(chats, "t", typed_words, typed_idle);
    }
    const char* const typed_idle_title =
        options.pin_roles ? "Idle, every role on a core of its own: a typed word until it shows on the other screen"
                          : "Idle: a typed word until it shows on the other screen";
    const char* const typed_loaded_title = "Loaded: a typed word until it shows on the other screen";
    // BENCH_ONLY=typed: the typed word alone, idle and loaded, and nothing
    // else (about ten seconds).
    if (options.only_typed) {
        const int loaded_words = short_mode ? 5 : 100;
        {
            // The load is confined to this block and taken off before the tables are printed.
            LoadedCores load = LoadTwoCores(ChatPids(chats));
            TypeWords(chats, "u", loaded_words, typed_loaded);
            Unload(load);
        }
        TypedWordsTable(chats, typed_idle_title, typed_words, typed_idle, judged, judge);
        // The last argument is false here and in the full run: the loaded typed words are shown
        // without being judged, whatever judge says.
        TypedWordsTable(chats, typed_loaded_title, loaded_words, typed_loaded, judged, false);
        return 0;
    }

    const std::vector<AtRate> at_rate = TypeAtRates(chats, short_mode);

    const int paste_words = short_mode ? 10 : 50;
    // A full run makes 10 pastes of 50 words, 500 words in each chat for each load state; a short
    // run makes one paste of 10.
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
        // The process ids are handed over so that the chats themselves run on the loaded cores.
        // Pastes, lines and both-typing reuse their idle counts, since one count serves both
        // tables; typed words drop from 400 to 100.
        LoadedCores load = LoadTwoCores(ChatPids(chats));
        TypeWords(chats, "u", loaded_words, typed_loaded);
        Paste(chats, "v", pastes, paste_words, paste_loaded);
        TypeLines(chats, "c", lines_per_size, loaded_lines);
        BothTyping(chats, "x", both_rounds, both_loaded);
        Unload(load);
    }

    // Memory: the peak of each process so far.
    const Peaks peaks = PeakMemory(chats);

    const int join_rounds = short_mode ? 2 : 20;
    const std::vector<Joins> joins = JoinsAndLeaves(chats, join_rounds);

    const int leave_rounds = short_mode ? 1 : 20;
    const std::vector<std::vector<Leaves>> leaves = WaysToLeave(chats, leave_rounds);

    // The long-running chats are ended and dropped before FreshChats starts its own, so the two
    // sets never run side by side.
    for (Chat& chat : chats) EndChat(chat);
    chats.clear();

    // The first user alone, in fresh chats, idle and loaded.
    const int fresh_idle_rounds = short_mode ? 2 : 40, fresh_loaded_rounds = short_mode ? 1 : 20;
    std::vector<int> fresh_idle(K), fresh_loaded(K);
    FreshChats(kinds, fresh_idle_rounds, fresh_idle);
    {
        // The list is empty because no chat is running at this point; FreshChats starts its chats
        // while the load is already on.
        LoadedCores load = LoadTwoCores({});
        FreshChats(kinds, fresh_loaded_rounds, fresh_loaded);
        Unload(load);
    }

    // ---- the figures ----
    std::vector<Chat> names(K);  // for the headers
    // The tables take a vector of chats, but chats was emptied above. These entries are never
    // started and have only kind set, which is enough for the headers.
    for (std::size_t k = 0; k < K; ++k) names[k].kind = &kinds[k];

    // Printing waits until all measuring is over, so terminal output does not disturb a scenario.
    // The typed-only branch above keeps to the same order, but passes its chats, which still exist
    // there.
    TypedWordsTable(names, typed_idle_title, typed_words, typed_idle, judged, judge);
    TypedWordsTable(names, typed_loaded_title, loaded_words, typed_loaded, judged, false);
    AtRatesTable(names, at_rate, judged);
    PastesTable(names, "Idle", paste_words, paste_idle, judged, judge);
    PastesTable(names, "Loaded", paste_words, paste_loaded, judged, judge);
    LinesTable(names, "Typed lines in a quiet chat, idle machine", lines_per_size, idle_lines, judged, judge);
    LinesTable(names, "Typed lines in a quiet chat, every process on two loaded cores", lines_per_size, loaded_lines,
               judged, judge);
    BothTable(names, "Idle", both_rounds, both_idle, judged, judge);
    BothTable(names, "Loaded", both_rounds, both_loaded, judged, judge);
    FreshTable(names, fresh_idle_rounds, fresh_idle, fresh_loaded_rounds, fresh_loaded, judged, judge);
    JoinsTable(names, join_rounds, joins, judged, judge);
    WaysTable(names, leave_rounds, leaves, judged, judge);
    PeaksTable(names, peaks, judged, judge);
    // No result of a table is used here, so main returns 0 however the judging turns out.
    return 0;
}
