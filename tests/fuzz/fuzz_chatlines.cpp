// Fuzz target for ServerLines, IsOwnRecord, ReceiverText and ReceiveErrorText.
// Input: an own user id and a departed name, then records (status, directory
// slots or none, sender, text), each in an exactly sized block; docs/fuzzing.md.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "chatlines.h"
#include "field.h"
#include "ipc_msq.h"
#include "visible.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_chatlines: %s\n", what);
        std::abort();
    }
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    bool Empty() const { return size == 0; }
    unsigned Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // Copies up to max bytes into dst; returns how many it copied.
    std::size_t Take(char* dst, std::size_t max) {
        const std::size_t n = max < size ? max : size;
        std::memcpy(dst, data, n);
        data += n;
        size -= n;
        return n;
    }
};

// A block of exactly n bytes on the heap, so that AddressSanitizer faults a
// read or write just past it.
char* ExactBlock(std::size_t n) {
    return static_cast<char*>(std::malloc(n == 0 ? 1 : n));
}

// The whole visible form of bytes, never cut.
std::string Visible(std::string_view bytes) {
    std::string out(VisibleMax(bytes.size()), '\0');
    out.resize(VisibleForm(bytes, out.data(), out.size()));
    return out;
}

// A buffer of type T in a heap block of exactly its size.
template <typename T>
T* ExactBuffer() {
    return static_cast<T*>(std::malloc(sizeof(T)));
}

// The bytes of a field of n bytes up to its first zero byte, or all n: found
// here without FieldView.
std::string_view Raw(const char* field, std::size_t n) {
    const void* zero = std::memchr(field, 0, n);
    return std::string_view(field, zero ? static_cast<const char*>(zero) - field : n);
}

// A field's text as the fixed formats show it.
template <std::size_t N>
std::string Shown(const char (&field)[N]) {
    return Visible(Raw(field, N));
}

void Poison(const void* at, std::size_t n) {
    ASAN_POISON_MEMORY_REGION(at, n);
}
void Unpoison(const void* at, std::size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(at, n);
}

// Copies text into an exactly sized field and reads it back.
template <std::size_t N>
void TryField(std::string_view text) {
    char* block = ExactBlock(N);
    char (&field)[N] = *reinterpret_cast<char (*)[N]>(block);
    CopyField(field, text);
    const std::string_view back = FieldView(field);
    Check(back.size() < N && field[N - 1] == '\0', "CopyField left the field unterminated");
    Check(text.substr(0, back.size()) == back, "CopyField did not copy a prefix");
    Check(back.size() == (text.size() < N - 1 ? text.size() : N - 1) ||
              std::memchr(text.data(), 0, back.size() + 1) != nullptr,
          "CopyField cut the text short");
    // Unterminated: the whole field, no more.
    std::memset(block, 'x', N);
    Check(FieldView(field).size() == N, "FieldView of a full field");
    std::free(block);
}

// Whether the arrival of sender with pid was counted before: its name, as a
// slot stores it, and its pid stand in a slot up to entered_count.
bool CountedBefore(const EnteredNames& table, const ChatMsg& msg, int pid) {
    if (pid <= 0) return false;
    const std::string_view sender = Raw(msg.sender, NAME_SIZE - 1);
    for (int i = 0; i <= table.entered_count; ++i)
        if (table.entered_pids[i] == pid && Raw(table.entered_names[i], NAME_SIZE) == sender) return true;
    return false;
}

// The pid of the slot whose whole name field equals the whole sender field,
// found here without FieldView; -1 when none.
int SlotPidOf(const ClientSlots& slots, const ChatMsg& msg) {
    const std::string_view sender = Raw(msg.sender, sizeof msg.sender);
    for (int i = 0; i < 2; ++i)
        if (slots.pid[i] > 0 && Raw(slots.name[i].name, sizeof slots.name[i].name) == sender) return slots.pid[i];
    return -1;
}

// One record through the server's table, text and reserved poisoned while
// ServerLines runs; then the table and the lines checked against the record.
void ServerStep(EnteredNames& table, const ChatMsg& msg, const ClientSlots* slots) {
    const EnteredNames before = table;
    Poison(msg.reserved, sizeof msg.reserved);
    Poison(msg.text, sizeof msg.text);
    ServerText* out = ExactBuffer<ServerText>();
    const std::string lines(ServerLines(table, msg, slots, *out));
    std::free(out);
    Unpoison(msg.text, sizeof msg.text);
    Unpoison(msg.reserved, sizeof msg.reserved);

    Check(table.entered_count >= -1 && table.entered_count <= NAME_SLOTS - 1, "entered_count left -1 .. 3");
    const bool notice = msg.status == CHAT_ENTERED || msg.status == CHAT_DISCONNECT;
    if (notice && slots != nullptr) {
        for (int i = 0; i <= table.entered_count; ++i)
            Check(table.entered_pids[i] <= 0 || table.entered_pids[i] == slots->pid[0] ||
                      table.entered_pids[i] == slots->pid[1],
                  "an entry whose pid holds no slot is left after a notice");
    }
    const int pid = slots != nullptr ? SlotPidOf(*slots, msg) : -1;
    if (msg.status == CHAT_ENTERED && lines.empty()) {
        Check(CountedBefore(table, msg, pid), "no line for an arrival that was not counted before");
    } else if (msg.status == CHAT_ENTERED) {
        Check(table.entered_pids[table.entered_count] == pid, "the slot does not hold the arrival's pid");
        const auto& slot = table.entered_names[table.entered_count];
        const std::string_view name = FieldView(slot);
        Check(FieldView(msg.sender).substr(0, name.size()) == name, "the slot holds no prefix of the sender");
        std::string expected = "# [" + Shown(slot) + "] has entered. #\n";
        if (table.entered_count == 2)
            expected += "# [" + Shown(table.entered_names[1]) + "] & [" + Shown(table.entered_names[2]) +
                        "] enjoy chatting\n";
        Check(lines == expected, "the arrival lines");
    } else if (msg.status == CHAT_DISCONNECT) {
        Check(lines == "# [" + Shown(msg.sender) + "] Disconnect... #\n", "the departure line");
        if (slots == nullptr && before.entered_count >= 0 && before.entered_pids[before.entered_count] <= 0) {
            Check(table.entered_count == before.entered_count - 1, "a departure did not lower the count");
            const char zero[NAME_SIZE] = {};
            Check(std::memcmp(table.entered_names[before.entered_count], zero, NAME_SIZE) == 0 &&
                      table.entered_pids[before.entered_count] == 0,
                  "a departure did not clear the last slot");
        }
    } else {
        Check(lines.empty(), "a line for a record that is no notice");
        Check(std::memcmp(&before, &table, sizeof table) == 0, "a record that is no notice changed the table");
    }
}

// The record through the receiver's functions, reserved poisoned (and text for
// IsOwnRecord); each text must be its fixed format, whole.
void ReceiverStep(const ChatMsg& msg, std::string_view own_id, std::string_view departed) {
    Poison(msg.reserved, sizeof msg.reserved);

    Poison(msg.text, sizeof msg.text);
    const bool own = IsOwnRecord(msg, own_id);
    Unpoison(msg.text, sizeof msg.text);
    Check(own == (Raw(msg.sender, sizeof msg.sender) == own_id), "IsOwnRecord");

    ReceiverLine* line = ExactBuffer<ReceiverLine>();
    const std::string text(ReceiverText(msg, departed, *line));
    std::free(line);
    if (msg.status == CHAT_DISCONNECT)
        Check(text == "\n[" + Visible(departed) + "] Disconnect.\n", "the receiver's departure");
    else if (msg.status == CHAT_ENTERED)
        Check(text == "\n[" + Shown(msg.sender) + "] entered.\n\nCHAT> ", "the receiver's arrival");
    else
        Check(text == "\n[" + Shown(msg.sender) + "]: " + Shown(msg.text) + "\n\nCHAT> ", "the receiver's line");

    const int msq_id = static_cast<int>(msg.msgtype);
    char first[128];
    std::snprintf(first, sizeof first, "error : msgrcv error [msg_id %d, %p]\n", msq_id,
                  static_cast<const void*>(&msq_id));
    ReceiveErrorLines* lines = ExactBuffer<ReceiveErrorLines>();
    const std::string error_text(ReceiveErrorText(msq_id, &msq_id, msg, *lines));
    std::free(lines);
    Check(error_text == std::string(first) + "errored buffer data : [" + std::to_string(msg.msgtype) + " " +
                  Shown(msg.sender) + " " + Shown(msg.text) + " " + std::to_string(msg.status) + "]\n",
          "the receiver's error lines");

    Unpoison(msg.reserved, sizeof msg.reserved);
}

// Reads a short name into an exactly sized block.
std::string_view Name(Input& in, char*& block) {
    const std::size_t want = in.Byte() % 24;
    block = ExactBlock(want);
    return std::string_view(block, in.Take(block, want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    char* own_block;
    char* departed_block;
    const std::string_view own_id = Name(in, own_block);
    const std::string_view departed = Name(in, departed_block);

    auto* table = new (ExactBlock(sizeof(EnteredNames))) EnteredNames{};
    table->entered_count = 0;

    for (int records = 0; records < 64 && !in.Empty(); ++records) {
        auto* msg = new (ExactBlock(sizeof(ChatMsg))) ChatMsg{};
        const unsigned kind = in.Byte();
        // The directory's slots at this record: pids from a small set (free,
        // two clients, a mark, a directory being made), names of any bytes;
        // or no directory at all.
        constexpr int PIDS[] = {-1, 101, 102, 0, -7, 101, 102, 103};
        ClientSlots* slots = ExactBuffer<ClientSlots>();
        const unsigned layout = in.Byte();
        for (int i = 0; i < 2; ++i) {
            slots->pid[i] = PIDS[(layout >> (3 * i)) % 8];
            std::memset(slots->name[i].name, 0, sizeof slots->name[i].name);
            in.Take(slots->name[i].name, in.Byte() % (sizeof slots->name[i].name + 1));
        }
        const bool directory = (layout & 0x40) == 0;
        msg->msgtype = static_cast<std::int8_t>(in.Byte());
        switch (kind % 4) {
            case 0: msg->status = CHAT_ENTERED; break;
            case 1: msg->status = CHAT_DISCONNECT; break;
            case 2: msg->status = CHAT_LINE; break;
            default: {
                std::uint32_t raw = 0;
                for (int i = 0; i < 4; ++i) raw = (raw << 8) | in.Byte();
                msg->status = static_cast<std::int32_t>(raw);
            }
        }
        std::memset(msg->reserved, kind, sizeof msg->reserved);
        // Lengths past the field give a field full to its last byte.
        const std::size_t sender_length = in.Byte();
        in.Take(msg->sender, sender_length < sizeof msg->sender ? sender_length : sizeof msg->sender);
        const std::size_t text_length = (in.Byte() << 8) | in.Byte();
        in.Take(msg->text, text_length < sizeof msg->text ? text_length : sizeof msg->text);

        ServerStep(*table, *msg, directory ? slots : nullptr);
        std::free(slots);
        ReceiverStep(*msg, own_id, departed);
        TryField<NAME_SIZE>(std::string_view(msg->sender, sizeof msg->sender));
        TryField<sizeof msg->sender>(std::string_view(msg->text, sizeof msg->text));
        std::free(msg);
    }

    std::free(table);
    std::free(own_block);
    std::free(departed_block);
    return 0;
}
