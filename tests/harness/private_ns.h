// The private IPC namespace that every test and benchmark program runs in: it
// never sees or disturbs a chat that is running on the machine.
#pragma once

#include <sys/types.h>

// Moves the process into a new IPC namespace: for an account that is not root, inside a new
// user namespace where it is user 0 and may set the IPC limits as root may (docs/tests.md).
// Must run single-threaded. Ends the process with a message when isolation is impossible.
void EnterPrivateIpcNamespace();

// True when uid is a user of the process's user namespace, so that a process
// may take it (setuid) or give it to an object. Under root every user is;
// inside the user namespace of an ordinary account only user 0 (the account).
bool UserIsMapped(uid_t uid);
