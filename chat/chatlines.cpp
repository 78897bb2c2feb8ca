#include "chatlines.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "field.h"

namespace {

// The pid of the slot whose name is exactly name (uncut), or -1.
int SlotPid(const ClientSlots& slots, std::string_view name) {
    for (int i = 0; i < 2; ++i)
        if (slots.pid[i] > 0 && FieldView(slots.name[i].name) == name) return slots.pid[i];
    return -1;
}

bool HoldsSlot(const ClientSlots& slots, int pid) {
    return slots.pid[0] == pid || slots.pid[1] == pid;
}

// Drops the entries of clients that hold no slot any more (they left, or
// were killed): the table follows the directory. An entry without a pid (its
// sender was in no slot) stays.
void DropGone(EnteredNames& table, const ClientSlots& slots) {
    int i = 0;
    while (i <= table.entered_count) {
        if (table.entered_pids[i] <= 0 || HoldsSlot(slots, table.entered_pids[i])) {
            ++i;
            continue;
        }
        for (int j = i; j < table.entered_count; ++j) {
            std::memcpy(table.entered_names[j], table.entered_names[j + 1], NAME_SIZE);
            table.entered_pids[j] = table.entered_pids[j + 1];
        }
        std::memset(table.entered_names[table.entered_count], 0, NAME_SIZE);
        table.entered_pids[table.entered_count] = 0;
        --table.entered_count;
    }
}

// Whether the table holds name, as a slot stores it, with pid in a slot up to
// entered_count: the arrival was counted already. Never for a pid of 0 or
// below, which the directory did not give.
bool Counted(const EnteredNames& table, std::string_view name, int pid) {
    if (pid <= 0) return false;
    const std::string_view stored = name.substr(0, NAME_SIZE - 1);
    for (int i = 0; i <= table.entered_count; ++i)
        if (table.entered_pids[i] == pid && FieldView(table.entered_names[i]) == stored) return true;
    return false;
}

}  // namespace

std::string_view ServerLines(EnteredNames& table, const ChatMsg& msg, const ClientSlots* slots, ServerText& out) {
    out.size = 0;
    // Copies of notices make the count run past the table, so it is held
    // within -1 .. NAME_SLOTS - 1: an arrival at the top overwrites the top
    // slot, a departure at -1 clears nothing.
    if (msg.status == CHAT_ENTERED) {
        const int sender_pid = slots != nullptr ? SlotPid(*slots, FieldView(msg.sender)) : -1;
        if (slots != nullptr) DropGone(table, *slots);
        if (Counted(table, FieldView(msg.sender), sender_pid)) return View(out);
        if (table.entered_count < NAME_SLOTS - 1) ++table.entered_count;
        char (&slot)[NAME_SIZE] = table.entered_names[table.entered_count];
        CopyField(slot, FieldView(msg.sender));
        table.entered_pids[table.entered_count] = sender_pid;
        Append(out, "# [");
        AppendVisible(out, FieldView(slot));
        Append(out, "] has entered. #\n");
        if (table.entered_count == 2) {
            Append(out, "# [");
            AppendVisible(out, FieldView(table.entered_names[1]));
            Append(out, "] & [");
            AppendVisible(out, FieldView(table.entered_names[2]));
            Append(out, "] enjoy chatting\n");
        }
    } else if (msg.status == CHAT_DISCONNECT) {
        Append(out, "# [");
        AppendVisible(out, FieldView(msg.sender));
        Append(out, "] Disconnect... #\n");
        if (slots != nullptr) DropGone(table, *slots);
        // The notice names nobody. A registered client's entry goes once its
        // slot is free (it still holds it now, in its goodbye's pause); one
        // without a pid is taken to be the last entered.
        if (table.entered_count >= 0 && table.entered_pids[table.entered_count] <= 0) {
            std::memset(table.entered_names[table.entered_count], 0, NAME_SIZE);
            table.entered_pids[table.entered_count] = 0;
            --table.entered_count;
        }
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
