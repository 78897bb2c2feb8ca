// The receiver process of a client: it takes records off the chat queue and
// shows the other user's, holding them while the job is stopped.
#pragma once

#include <sys/types.h>

#include "client.h"

// Runs the receiver of user_id, the child of the sender parent; never returns.
[[noreturn]] void RunReceiver(const char* user_id, ClientShared& own_client, pid_t parent);
