// The benchmarks touch System V objects under the chat's fixed keys, so every
// benchmark program first moves into a private IPC namespace of its own: it
// never sees or disturbs a chat that runs on the machine.
#pragma once

// Moves the process into a new IPC namespace, inside a new user namespace
// when it is not root. Must run while the process has one thread. Ends the
// process with a message when that is impossible.
void EnterBenchIpcNamespace();
