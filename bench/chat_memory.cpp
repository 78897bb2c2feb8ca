// Memory: the peak resident set (VmHWM) of every process of each kind, taken
// after the typing, against the bare server blocked in msgrcv.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chat_harness.h"
#include "chat_scenarios.h"

namespace {

// The row titles stand in the order of pids in PeakMemory, and their number sets the rows of
// Peaks::kib; change both lists together.
const char* const PROCESS_NAMES[] = {"server", "client sender (alice)", "client receiver (alice)",
                                     "client sender (bob)", "client receiver (bob)"};

// From a line such as "VmHWM:    1480 kB" the six characters of the label are skipped, and atol
// passes the blanks and stops at the unit: 1480. The result is -1 when the file cannot be opened
// or has no such line, as for a process that has ended.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

// All five processes of each chat must still be running. The kernel's mark covers a process's life
// so far, so whatever load is to count must come before this call.
Peaks PeakMemory(std::vector<Chat>& chats) {
    const std::size_t K = chats.size();
    Peaks peaks;
    peaks.kib.assign(std::size(PROCESS_NAMES), std::vector<long>(K));
    for (std::size_t k = 0; k < K; ++k) {
        Chat& chat = chats[k];
        const pid_t pids[] = {chat.server->Pid(), chat.alice->Pid(), chat.alice_receiver, chat.bob->Pid(),
                              chat.bob_receiver};
        for (std::size_t p = 0; p < std::size(pids); ++p) peaks.kib[p][k] = PeakKiB(pids[p]);
    }
    peaks.floor_kib = peaks.kib[0][1];  // the bare server: a bare C process blocked in msgrcv
    return peaks;
}

void PeaksTable(const std::vector<Chat>& chats, const Peaks& peaks, const char* judged, bool judge) {
    std::printf("\nPeak resident memory (VmHWM), against the bare server blocked in msgrcv (%ld KiB)%s\n",
                peaks.floor_kib, judged);
    Header(chats, "process", 12);
    for (std::size_t p = 0; p < std::size(PROCESS_NAMES); ++p) {
        std::printf("%-30s", PROCESS_NAMES[p]);
        for (std::size_t k = 0; k < chats.size(); ++k) std::printf(" %8ld KiB", peaks.kib[p][k]);
        // Clients are held against the same floor as the server: 2100 KiB over 1400 KiB gives
        // 1.50, which still meets the goal.
        const double r = static_cast<double>(peaks.kib[p][0]) / static_cast<double>(peaks.floor_kib);
        std::printf("   chat/floor %.2f%s\n", r, !judge ? "" : (r <= 1.5 ? "  met" : "  MISSED (goal 1.5)"));
    }
}
