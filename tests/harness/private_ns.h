// The private IPC namespace that every test and benchmark program runs in: it
// never sees or disturbs a chat that is running on the machine.
#pragma once

#include <sys/types.h>

// Moves the process into a new IPC namespace. An account that is not root
// gets it inside a new user namespace of its own, where the account is mapped
// to user 0: that user owns the IPC namespace, so the process may set its
// limits (kernel/msgmni, msgmnb, shmmni, ...) as root may, and programs that
// the tests start run as user 0 there, as under root. Must run while the
// process has one thread. Ends the process with a message when isolation is
// impossible: a test must never run against the machine's own IPC objects.
void EnterPrivateIpcNamespace();

// True when uid is a user of the process's user namespace, so that a process
// may take it (setuid) or give it to an object. Under root every user is;
// inside the user namespace of an ordinary account only user 0 (the account).
bool UserIsMapped(uid_t uid);
