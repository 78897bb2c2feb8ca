// The private IPC namespace that every test and benchmark program runs in: it
// never sees or disturbs a chat that is running on the machine.
#pragma once

// Moves the process into a new IPC namespace, inside a new user namespace when
// it is not root. Must run while the process has one thread. Ends the process
// with a message when isolation is impossible: a test must never run against
// the machine's own IPC objects.
void EnterPrivateIpcNamespace();
