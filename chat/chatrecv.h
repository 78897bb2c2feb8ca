// Receiving a chat record: the receive discipline of the server and of a
// client's receiver.
#pragma once

#include <sys/types.h>

#include "ipc_msq.h"

// Waits for the first record on the queue msq_id, whatever its message type,
// and receives it into msg with the body size MSQ_BODY_SIZE and no flags: the
// number of body bytes received, or -1 when the receive failed (a signal, the
// queue removed, an id that names no queue). msg is left as it was on failure;
// a record shorter than a chat body leaves zeros in msg past its end.
//
// A record whose body is longer than a ChatMsg's fails such a receive with
// E2BIG and stays at the head of the queue, where it would fail every receive
// of every process for as long as the queue lives. Such a record is taken off
// and dropped without output, and the wait goes on.
ssize_t ReceiveChat(int msq_id, ChatMsg& msg);
