// queuetalk: a parent process reads words and passes them to its child over a
// message queue of their own (key 555557); the child prints them.
#pragma once

#include "ipc_msq.h"

// Builds one zero-filled record: msgtype = type (widened with its sign), pid,
// data = at most WORD_MAX (259) characters of the string data, always
// terminated, and status (1 a word, -1 the sender is leaving).
MsgContent MakeMsg(int type, int pid, const char* data, int status);
