// The server's start: makes the chat or takes over a found one, and prints
// the line that says which.
#pragma once

#include "procdir.h"

// true when the chat can be served, and slots holds the directory's clients
// as they were before the server named itself in it. false: the failure is
// printed (and a failed system call's reason), and what this start made is
// removed again. The caller holds the signals that would end it meanwhile.
bool StartupServer(ClientSlots& slots);
