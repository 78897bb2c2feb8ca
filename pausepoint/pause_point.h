// Named points between a check and the write that depends on it, where a
// test may hold the process to force an interleaving. Nothing in the programs
// defines chat_pause_point: a test's preload or test binary does.
#pragma once

extern "C" void chat_pause_point(const char* name) __attribute__((weak));

// One test of a null pointer where no test is at work.
inline void PausePoint(const char* name) {
    if (chat_pause_point != nullptr) chat_pause_point(name);
}
