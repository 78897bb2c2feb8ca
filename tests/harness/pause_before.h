// Running a program that stops at a chosen point: pause_before.cpp, preloaded, stops it right
// before one call of a System V IPC function or at a named pause point. The test waits until
// it is stopped (WaitStopped), checks where, acts, and continues it (ContinueProcess).
#pragma once

#include <cstdlib>
#include <string>

#include "pty.h"

// Options under which the program stops before call: "msgget" its first msgget, "msgctl:2" its
// second msgctl, "slot-claimed" that pause point's first pass, "goodbye-pause:1+" every pass
// from the first on. in_child: a child (a client's receiver) stops instead, counting its own.
inline TerminalOptions PauseBefore(const std::string& call, bool in_child = false) {
    TerminalOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {
        std::string("LD_PRELOAD=") + PAUSE_BEFORE_LIBRARY,
        "CHAT_PAUSE_BEFORE=" + call,
        // The sanitizer runtime wants to be the first library; here the
        // preloaded one is.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
    };
    if (in_child) options.env.push_back("CHAT_PAUSE_IN=child");
    return options;
}
