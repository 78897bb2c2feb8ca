// How a client leaves: the goodbye, the receiver ended, the end by the
// leaving signal that came.
#pragma once

#include <ctime>

#include "client.h"

// Takes the held leaving signals until deadline (CLOCK_MONOTONIC; a past one
// takes what is pending) and returns the first not ignored, or 0. in_pause:
// the goodbye's pause point before each wait (docs/design.md, The client).
int FirstLeavingSignal(const timespec& deadline, bool in_pause);

// Ends the receiver process and reaps it.
void EndReceiver(Client& client);

// The goodbye: the disconnect notice, a second's pause, the slot freed.
// Returns the pause's first leaving signal, or 0.
int Goodbye(Client& client);

// Leaving: the goodbye, the receiver ended, then the end by sig, else by the
// first leaving signal since the goodbye began, else with status 0.
[[noreturn]] void Leave(Client& client, int sig);
