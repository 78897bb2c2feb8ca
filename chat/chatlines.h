// What the server and a client's receiver print for a chat record that they
// took off the queue. Every field of the record is read within its width, and
// what came from another process is shown in visible form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ipc_msq.h"

// The server's table of entered names: slot entered_count holds the name entered
// last. A disconnect notice names nobody, so it clears that slot.
constexpr int NAME_SLOTS = 4;
constexpr std::size_t NAME_SIZE = 20;
struct EnteredNames {
    char entered_names[NAME_SLOTS][NAME_SIZE];
    int entered_count;
};
static_assert(sizeof(EnteredNames) == 84);
static_assert(offsetof(EnteredNames, entered_names) == 0);
static_assert(offsetof(EnteredNames, entered_count) == 80);

// Updates the table for msg and returns the server's lines for it, each with
// its line end: the arrival line (and the pair line when the count reaches 2),
// the departure line, or nothing for any other status.
std::string ServerLines(EnteredNames& table, const ChatMsg& msg);

// True when msg comes from the client own_id itself (its receiver drops it).
bool IsOwnRecord(const ChatMsg& msg, std::string_view own_id);

// What a receiver shows for a record of another client: the departure with
// departed (the name the directory gives), the arrival, or the chat line; each
// but the departure followed by the prompt.
std::string ReceiverText(const ChatMsg& msg, std::string_view departed);

// The receiver's two lines when a receive fails: the queue id and the address
// of the variable that holds it, then the buffer as it stands.
std::string ReceiveErrorText(int msq_id, const void* msq_id_address, const ChatMsg& buffer);
