#include "chatlines.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "field.h"

namespace {

// Whether slot i holds a client: a pid (not a free slot, not a freer's mark)
// and a name (a slot just claimed has none yet).
bool HoldsClient(const ClientSlots& slots, int i) {
    return slots.pid[i] > 0 && !FieldView(slots.name[i].name).empty();
}

bool SameClient(const PresentClient& entry, const ClientSlots& slots, int i) {
    return HoldsClient(slots, i) && entry.pid == slots.pid[i] &&
           FieldView(entry.name.name) == FieldView(slots.name[i].name);
}

// The entry of the client in slot i, or -1.
int EntryOf(const EnteredNames& table, const ClientSlots& slots, int i) {
    for (int e = 0; e < table.count; ++e)
        if (SameClient(table.present[e], slots, i)) return e;
    return -1;
}

// Drops the entries of clients that hold no slot any more (they left, or were
// killed and their slot freed); the others keep their order.
void DropGone(EnteredNames& table, const ClientSlots& slots) {
    int kept = 0;
    for (int e = 0; e < table.count; ++e)
        if (SameClient(table.present[e], slots, 0) || SameClient(table.present[e], slots, 1))
            table.present[kept++] = table.present[e];
    for (int e = kept; e < table.count; ++e) table.present[e] = PresentClient{};
    table.count = kept;
}

// Appends the client of slot i; false when the table is full (it is not, as
// long as it follows the slots: every entry holds one of them).
bool Add(EnteredNames& table, const ClientSlots& slots, int i) {
    if (table.count >= TABLE_CLIENTS) return false;
    table.present[table.count++] = PresentClient{slots.pid[i], slots.name[i]};
    return true;
}

// The slot of the client whose user id is the whole sender field: the first
// not yet present, else any (its arrival is then a copy), else -1.
int SenderSlot(const EnteredNames& table, const ClientSlots& slots, std::string_view sender) {
    int found = -1;
    for (int i = 0; i < 2; ++i) {
        if (!HoldsClient(slots, i) || FieldView(slots.name[i].name) != sender) continue;
        if (EntryOf(table, slots, i) == -1) return i;
        found = i;
    }
    return found;
}

void AppendArrival(ServerText& out, std::string_view name) {
    Append(out, "# [");
    AppendVisible(out, name);
    Append(out, "] has entered. #\n");
}

}  // namespace

void FollowSlots(EnteredNames& table, const ClientSlots& slots) {
    DropGone(table, slots);
    for (int i = 0; i < 2; ++i)
        if (HoldsClient(slots, i) && EntryOf(table, slots, i) == -1) Add(table, slots, i);
}

std::string_view ServerLines(EnteredNames& table, const ChatMsg& msg, const ClientSlots* slots, ServerText& out) {
    out.size = 0;
    if (msg.status == CHAT_ENTERED) {
        if (slots != nullptr) DropGone(table, *slots);
        const std::string_view sender = FieldView(msg.sender);
        const int slot = slots != nullptr ? SenderSlot(table, *slots, sender) : -1;
        // Present already: a copy, or a client counted at the server's start,
        // whose arrival the server before printed.
        if (slot != -1 && EntryOf(table, *slots, slot) != -1) return View(out);
        if (slot == -1 || !Add(table, *slots, slot)) {
            // A sender in no slot (a record from outside the directory, or of
            // a client gone already) is not present: every copy is printed,
            // and the table stays as the slots make it.
            AppendArrival(out, sender.substr(0, NAME_SIZE - 1));
            return View(out);
        }
        AppendArrival(out, FieldView(table.present[table.count - 1].name.name));
        // The arrival that makes two present: the earlier arrival first.
        if (table.count == 2) {
            Append(out, "# [");
            AppendVisible(out, FieldView(table.present[0].name.name));
            Append(out, "] & [");
            AppendVisible(out, FieldView(table.present[1].name.name));
            Append(out, "] enjoy chatting\n");
        }
    } else if (msg.status == CHAT_DISCONNECT) {
        // The notice names nobody: the leaver still holds its slot (its
        // goodbye's pause), and its entry goes at the first notice after.
        Append(out, "# [");
        AppendVisible(out, FieldView(msg.sender));
        Append(out, "] Disconnect... #\n");
        if (slots != nullptr) DropGone(table, *slots);
    }
    // Anything else, a chat line or a status nobody sends, is dropped.
    return View(out);
}

std::string_view ReceiverText(const ChatMsg& msg, std::string_view departed, ReceiverLine& out) {
    out.size = 0;
    if (msg.status == CHAT_DISCONNECT) {
        Append(out, "\n[");
        AppendVisible(out, departed);
        Append(out, "] Disconnect.\n");
    } else if (msg.status == CHAT_ENTERED) {
        Append(out, "\n[");
        AppendVisible(out, FieldView(msg.sender));
        Append(out, "] entered.\n\nCHAT> ");
    } else {
        Append(out, "\n[");
        AppendVisible(out, FieldView(msg.sender));
        Append(out, "]: ");
        AppendVisible(out, FieldView(msg.text));
        Append(out, "\n\nCHAT> ");
    }
    return View(out);
}

std::string_view ReceiveErrorText(int msq_id, const void* msq_id_address, const ChatMsg& buffer,
                                  ReceiveErrorLines& out) {
    out.size = 0;
    char piece[128];
    std::snprintf(piece, sizeof piece, "error : msgrcv error [msg_id %d, %p]\n", msq_id, msq_id_address);
    Append(out, piece);
    std::snprintf(piece, sizeof piece, "errored buffer data : [%" PRId64 " ", buffer.msgtype);
    Append(out, piece);
    AppendVisible(out, FieldView(buffer.sender));
    Append(out, " ");
    AppendVisible(out, FieldView(buffer.text));
    std::snprintf(piece, sizeof piece, " %" PRId32 "]\n", buffer.status);
    Append(out, piece);
    return View(out);
}
