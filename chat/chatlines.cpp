#include "chatlines.h"

#include <cstdio>
#include <cstring>

#include "field.h"
#include "visible.h"

std::string ServerLines(EnteredNames& table, const ChatMsg& msg) {
    // Copies of notices make the count run past the table, so it is held
    // within -1 .. NAME_SLOTS - 1: an arrival at the top overwrites the top
    // slot, a departure at -1 clears nothing. The arrival or departure line is
    // printed all the same.
    if (msg.status == CHAT_ENTERED) {
        if (table.entered_count < NAME_SLOTS - 1) ++table.entered_count;
        char (&slot)[NAME_SIZE] = table.entered_names[table.entered_count];
        CopyField(slot, FieldView(msg.sender));
        std::string lines = "# [" + VisibleForm(FieldView(slot)) + "] has entered. #\n";
        if (table.entered_count == 2) {
            lines += "# [" + VisibleForm(FieldView(table.entered_names[1])) + "] & [" + VisibleForm(FieldView(table.entered_names[2])) +
                     "] enjoy chatting\n";
        }
        return lines;
    }
    if (msg.status == CHAT_DISCONNECT) {
        std::string line = "# [" + VisibleForm(FieldView(msg.sender)) + "] Disconnect... #\n";
        if (table.entered_count >= 0) {
            std::memset(table.entered_names[table.entered_count], 0, NAME_SIZE);
            --table.entered_count;
        }
        return line;
    }
    return {};  // a chat line, or a status nobody sends: dropped
}

bool IsOwnRecord(const ChatMsg& msg, std::string_view own_id) {
    return FieldView(msg.sender) == own_id;
}

std::string ReceiverText(const ChatMsg& msg, std::string_view departed) {
    if (msg.status == CHAT_DISCONNECT) return "\n[" + VisibleForm(departed) + "] Disconnect.\n";
    if (msg.status == CHAT_ENTERED) return "\n[" + VisibleForm(FieldView(msg.sender)) + "] entered.\n\nCHAT> ";
    return "\n[" + VisibleForm(FieldView(msg.sender)) + "]: " + VisibleForm(FieldView(msg.text)) + "\n\nCHAT> ";
}

std::string ReceiveErrorText(int msq_id, const void* msq_id_address, const ChatMsg& buffer) {
    char first[128];
    std::snprintf(first, sizeof first, "error : msgrcv error [msg_id %d, %p]\n", msq_id, msq_id_address);
    return first + ("errored buffer data : [" + std::to_string(buffer.msgtype) + " " +
                    VisibleForm(FieldView(buffer.sender)) + " " + VisibleForm(FieldView(buffer.text)) + " " +
                    std::to_string(buffer.status) + "]\n");
}
