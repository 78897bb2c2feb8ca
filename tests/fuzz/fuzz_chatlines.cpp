// Fuzz target for ServerLines, IsOwnRecord, ReceiverText and ReceiveErrorText.
// Input: an own user id and a departed name, then records (status, directory
// slots or none, a server's start or not, sender, text), each in an exactly
// sized block; docs/fuzzing.md.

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

// Whether slot i holds a client, found here without FieldView: a pid above 0
// and a name.
bool Holds(const ClientSlots& slots, int i) {
    return slots.pid[i] > 0 && slots.name[i].name[0] != '\0';
}

template <std::size_t N>
std::string_view RawField(const char (&field)[N]) {
    return Raw(field, N);
}

bool IsSlotClient(const PresentClient& entry, const ClientSlots& slots, int i) {
    return Holds(slots, i) && entry.pid == slots.pid[i] && RawField(entry.name.name) == RawField(slots.name[i].name);
}

// The entry of the table that is the client of slot i, or -1.
int Find(const EnteredNames& table, const ClientSlots& slots, int i) {
    for (int e = 0; e < table.count; ++e)
        if (IsSlotClient(table.present[e], slots, i)) return e;
    return -1;
}

bool SameEntry(const PresentClient& a, const PresentClient& b) {
    return a.pid == b.pid && RawField(a.name.name) == RawField(b.name.name);
}

// Whether the entries of after stand in before, in the same order.
bool KeptInOrder(const EnteredNames& before, const EnteredNames& after) {
    int b = 0;
    for (int e = 0; e < after.count; ++e) {
        while (b < before.count && !SameEntry(before.present[b], after.present[e])) ++b;
        if (b == before.count) return false;
        ++b;
    }
    return true;
}

// The table is well formed and, with slots, names only clients that hold one.
void CheckTable(const EnteredNames& table, const ClientSlots* slots) {
    Check(table.count >= 0 && table.count <= TABLE_CLIENTS, "the count left 0 .. 2");
    for (int e = 0; e < table.count; ++e) {
        const PresentClient& entry = table.present[e];
        Check(entry.pid > 0 && entry.name.name[0] != '\0', "an entry that is no client");
        for (int f = 0; f < e; ++f) Check(!SameEntry(entry, table.present[f]), "a client in two entries");
        if (slots != nullptr)
            Check(IsSlotClient(entry, *slots, 0) || IsSlotClient(entry, *slots, 1),
                  "an entry whose client holds no slot is left");
    }
}

// FollowSlots, as a server's start runs it: afterwards the table names exactly
// the slots' clients, those it held first in their order, then the new ones.
void FollowStep(EnteredNames& table, const ClientSlots& slots) {
    const EnteredNames before = table;
    FollowSlots(table, slots);
    CheckTable(table, &slots);
    for (int i = 0; i < 2; ++i)
        Check(!Holds(slots, i) || Find(table, slots, i) != -1, "a slot's client is not in the table");
    // Those it held first, in their order; then the new ones.
    int b = 0, e = 0;
    for (; e < table.count; ++e) {
        while (b < before.count && !SameEntry(before.present[b], table.present[e])) ++b;
        if (b == before.count) break;
        ++b;
    }
    for (; e < table.count; ++e)
        for (int f = 0; f < before.count; ++f)
            Check(!SameEntry(before.present[f], table.present[e]), "FollowSlots reordered the table");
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

    const bool notice = msg.status == CHAT_ENTERED || msg.status == CHAT_DISCONNECT;
    CheckTable(table, notice ? slots : nullptr);
    if (!notice || slots == nullptr)
        Check(std::memcmp(&before, &table, sizeof table) == 0, "the table changed without a notice and slots");
    if (!notice) {
        Check(lines.empty(), "a line for a record that is no notice");
        return;
    }
    if (msg.status == CHAT_DISCONNECT) {
        Check(lines == "# [" + Shown(msg.sender) + "] Disconnect... #\n", "the departure line");
        Check(KeptInOrder(before, table), "a departure added or reordered entries");
        return;
    }
    // An arrival. The slots that name the whole sender field hold the sender:
    // the first whose client is not present yet, else the first.
    const std::string_view sender = RawField(msg.sender);
    int slot = -1, fresh = -1;
    for (int i = 0; i < 2 && slots != nullptr; ++i)
        if (Holds(*slots, i) && RawField(slots->name[i].name) == sender) {
            const int e = Find(before, *slots, i);
            if (slot == -1) slot = i;
            if (fresh == -1 && e == -1) fresh = i;
        }
    if (fresh != -1) slot = fresh;
    if (slot == -1) {
        Check(lines == "# [" + Visible(Raw(msg.sender, NAME_SIZE - 1)) + "] has entered. #\n",
              "the arrival of a sender in no slot");
        Check(KeptInOrder(before, table) && table.count <= before.count, "a sender in no slot entered the table");
        return;
    }
    const int was = Find(before, *slots, slot);
    const int e = Find(table, *slots, slot);
    Check(e != -1, "the arrival's client is not in the table");
    if (was != -1) {
        Check(lines.empty(), "a line for a client present already");
        Check(KeptInOrder(before, table) && table.count <= before.count, "a copy changed the table");
        return;
    }
    Check(e == table.count - 1, "a new arrival does not come last");
    EnteredNames others = table;
    --others.count;
    Check(KeptInOrder(before, others), "an arrival reordered the table");
    std::string expected = "# [" + Shown(slots->name[slot].name) + "] has entered. #\n";
    if (table.count == 2)
        expected += "# [" + Shown(table.present[0].name.name) + "] & [" + Shown(table.present[1].name.name) +
                    "] enjoy chatting\n";
    Check(lines == expected, "the arrival lines");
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
        // A server's start with these slots before the record.
        if (directory && (layout & 0x80) != 0) FollowStep(*table, *slots);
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
