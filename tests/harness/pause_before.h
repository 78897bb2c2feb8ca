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

// A pause point at which one thread of the program is held while the others
// go on (CHAT_PAUSE_HOLD): a SIGSTOP would stop them all, and the SIGCONT that
// ends it would reach the program. The program writes to the FIFO "reached"
// when it gets there and waits until "release" is opened and closed.
class HeldPoint {
public:
    HeldPoint();
    ~HeldPoint();
    HeldPoint(const HeldPoint&) = delete;
    HeldPoint& operator=(const HeldPoint&) = delete;

    // PauseBefore(point, in_child), held here instead of stopped.
    TerminalOptions Options(const std::string& point, bool in_child = false) const;
    // Waits until the program is held at the point; false on timeout.
    bool WaitHeld();
    // Lets it go on; false when it was not there to let go.
    bool Release();

private:
    std::string dir_;
    int reached_ = -1;  // read end, open from the start so that the program never waits to write
};
