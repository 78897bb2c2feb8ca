// What the server and a client's receiver print for a chat record: each field
// read within its width, foreign text in visible form, all in a fixed buffer
// of the caller's, sized for the longest, for one write(2); nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "field.h"
#include "ipc_msq.h"
#include "procdir.h"
#include "textbuf.h"
#include "visible.h"

// The server's table: the clients present, in the order they arrived, each
// with the pid and the name of the slot it holds. It follows the directory
// (docs/design.md, The table of entered names), so it never holds more clients
// than the directory has slots.
constexpr int TABLE_CLIENTS = 2;
struct PresentClient {
    std::int32_t pid;
    UserName name;
};
struct EnteredNames {
    int count;  // present[0 .. count - 1]
    PresentClient present[TABLE_CLIENTS];
};

// Makes the table name exactly the clients in slots, printing nothing: those
// gone leave, new ones come last in slot order, the others keep their place.
// The server's start counts so the clients in before it named itself.
void FollowSlots(EnteredNames& table, const ClientSlots& slots);

// An arrival shows at most NAME_SIZE - 1 bytes of a sender that holds no slot;
// a slot's name is shorter.
constexpr std::size_t NAME_SIZE = 20;

// The longest text of the server for one record: an arrival line and the pair
// line (two slot names), a departure line the whole sender field, each byte in
// at most VISIBLE_PER_BYTE bytes.
constexpr std::size_t SERVER_ARRIVAL_MAX = (sizeof "# [] has entered. #\n" - 1) + VisibleMax(NAME_SIZE - 1) +
                                           (sizeof "# [] & [] enjoy chatting\n" - 1) +
                                           2 * VisibleMax(sizeof UserName::name);
constexpr std::size_t SERVER_DEPARTURE_MAX = (sizeof "# [] Disconnect... #\n" - 1) + VisibleMax(sizeof ChatMsg::sender);
constexpr std::size_t SERVER_TEXT_MAX =
    SERVER_ARRIVAL_MAX > SERVER_DEPARTURE_MAX ? SERVER_ARRIVAL_MAX : SERVER_DEPARTURE_MAX;
using ServerText = TextBuffer<SERVER_TEXT_MAX>;

// Updates the table for msg and returns the server's lines for it, kept in out:
// an arrival (and the pair line when it makes two present), a departure, or
// none. slots: the directory's now, or null when it cannot be read.
std::string_view ServerLines(EnteredNames& table, const ChatMsg& msg, const ClientSlots* slots, ServerText& out);

// True when msg comes from the client own_id itself (its receiver drops it).
inline bool IsOwnRecord(const ChatMsg& msg, std::string_view own_id) {
    return FieldView(msg.sender) == own_id;
}

// The longest text of a receiver for one record: a chat line with both fields
// full of bytes shown as "\xHH". A departure shows the name that the directory
// gives, at most USER_ID_MAX bytes.
constexpr std::size_t RECEIVER_TEXT_MAX =
    (sizeof "\n[]: \n\nCHAT> " - 1) + VisibleMax(sizeof ChatMsg::sender) + VisibleMax(sizeof ChatMsg::text);
using ReceiverLine = TextBuffer<RECEIVER_TEXT_MAX>;

// Puts what a receiver shows for a record of another client into out and
// returns it: the departure with departed (the name the directory gives), the
// arrival, or the chat line; each but the departure followed by the prompt.
std::string_view ReceiverText(const ChatMsg& msg, std::string_view departed, ReceiverLine& out);

// The longest text of ReceiveErrorText: the first line (at most 127 bytes),
// the message type and status as decimal numbers (at most 20 and 11 bytes)
// and both fields full of bytes shown as "\xHH".
constexpr std::size_t RECEIVE_ERROR_TEXT_MAX = 127 + (sizeof "errored buffer data : [   ]\n" - 1) + 20 + 11 +
                                               VisibleMax(sizeof ChatMsg::sender) + VisibleMax(sizeof ChatMsg::text);
using ReceiveErrorLines = TextBuffer<RECEIVE_ERROR_TEXT_MAX>;

// Puts the receiver's two lines for a failed receive into out and returns
// them: the queue id and the address of the variable that holds it, then the
// buffer as it stands.
std::string_view ReceiveErrorText(int msq_id, const void* msq_id_address, const ChatMsg& buffer,
                                  ReceiveErrorLines& out);
