// The lines that the server and a client's receiver make of a record, on the
// formatters themselves. What the programs do with them on a terminal is in
// test_server and test_client.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chat_records.h"
#include "chatlines.h"
#include "field.h"
#include "procdir.h"

namespace {

// A record whose fields are full to their last byte, without an end.
ChatMsg Full(int status, char sender_byte, char text_byte) {
    // MakeChat gives the record its status and type. The two fills below then overwrite both
    // fields up to and including their last byte, so a formatter that looked for a terminating
    // zero would read past the field.
    ChatMsg msg = MakeChat(status, "", "");
    std::memset(msg.sender, sender_byte, sizeof msg.sender);
    std::memset(msg.text, text_byte, sizeof msg.text);
    return msg;
}

// The server's lines for msg, with the directory's slots at that moment
// (null: the directory could not be read).
std::string Printed(EnteredNames& table, const ChatMsg& msg, const ClientSlots* slots = nullptr) {
    ServerText out;
    return std::string(ServerLines(table, msg, slots, out));
}

// The two slots as a test writes them: a pid (-1 free) and a name each.
struct Slots {
    int pid1 = -1;
    const char* name1 = "";
    int pid2 = -1;
    const char* name2 = "";
};

ClientSlots Make(const Slots& s) {
    ClientSlots slots;
    slots.pid[0] = s.pid1;
    slots.pid[1] = s.pid2;
    CopyField(slots.name[0].name, s.name1);
    CopyField(slots.name[1].name, s.name2);
    return slots;
}

// Spells out what a field of identical bytes looks like once escaped: Repeat("\\x80", 3) is twelve
// characters, four for each byte. Zero times gives an empty string.
std::string Repeat(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

// The digits of value in lower-case hexadecimal, without leading zeros.
std::string Hex(std::uintptr_t value) {
    std::string digits;
    // The lowest digit comes first, so each goes in at the front: 26 gives "a", then "1a". The
    // test stands at the end of the loop so that 0 still yields "0".
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

}  // namespace

// The server's table from its start on: the clients in the slots at the start counted present
// without a line (FollowSlots), then notices, each with the slots as the server reads them at
// that notice (docs/design.md, The table of entered names). Every arrival prints once; copies,
// and the notices of those counted at the start, nothing; an arrival that makes two present
// prints the pair line, the earlier arrival first.
TEST(ServerLinesTest, TheTableFollowsTheDirectory) {
    const Slots none, a{10, "A"}, b{-1, "", 20, "B"}, ab{10, "A", 20, "B"}, ac{10, "A", 30, "C"},
        cb{30, "C", 20, "B"};
    const std::string AB = "# [A] & [B] enjoy chatting", AC = "# [A] & [C] enjoy chatting";
    const std::string A = "# [A] has entered. #", B = "# [B] has entered. #", C = "# [C] has entered. #";
    const std::string LEFT = "# [STRANGER] Disconnect... #";
    struct Step {
        int status;
        std::string sender;
        Slots slots;  // as the server reads them at this record
    };
    const struct {
        const char* title;
        Slots start;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    } cases[] = {
        // A new chat, or one taken over with nobody in.
        {"start with nobody: two arrivals make a pair", none, {{1, "A", a}, {1, "B", ab}}, {A, B, AB}},
        {"copies of two arrivals, interleaved, print once",
         none,
         {{1, "A", a}, {1, "A", a}, {1, "B", ab}, {1, "A", ab}, {1, "B", ab}, {1, "B", ab}},
         {A, B, AB}},
        {"the later arrival leaves and another comes",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {1, "C", ac}},
         {A, B, AB, LEFT, C, AC}},
        {"the earlier arrival leaves: the one who stays is named first",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {1, "C", cb}},
         {A, B, AB, LEFT, C, "# [B] & [C] enjoy chatting"}},
        {"both leave, one comes back alone, then the other",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {-1, "STRANGER", b}, {1, "A", {11, "A"}},
          {1, "B", {11, "A", 21, "B"}}},
         {A, B, AB, LEFT, LEFT, A, B, AB}},
        {"a departure's copies, then the rejoin",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {-1, "STRANGER", ab}, {-1, "STRANGER", a},
          {1, "B", {10, "A", 22, "B"}}},
         {A, B, AB, LEFT, LEFT, LEFT, B, AB}},
        {"a killed client's slot freed and taken by the next",
         none,
         {{1, "A", a}, {1, "B", ab}, {1, "C", ac}},
         {A, B, AB, C, AC}},
        {"a killed client returns under its own id, twice",
         none,
         {{1, "A", a}, {1, "B", ab}, {1, "B", {10, "A", 21, "B"}}, {1, "B", {10, "A", 22, "B"}}},
         {A, B, AB, B, AB, B, AB}},
        {"both killed, then a new pair",
         none,
         {{1, "A", a}, {1, "B", ab}, {1, "C", {30, "C"}}, {1, "D", {30, "C", 40, "D"}}},
         {A, B, AB, C, "# [D] has entered. #", "# [C] & [D] enjoy chatting"}},
        {"a client in its goodbye's pause still counts: the pair line names it",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {-1, "STRANGER", b}, {1, "C", cb}},
         {A, B, AB, LEFT, LEFT, C, "# [B] & [C] enjoy chatting"}},
        {"a slot that a freer has marked holds no client",
         none,
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", {10, "A", -31, ""}}, {1, "C", ac}},
         {A, B, AB, LEFT, C, AC}},
        {"a slot claimed but not yet named holds no client yet",
         none,
         {{1, "A", {10, "A", 20, ""}}, {1, "B", ab}},
         {A, B, AB}},
        {"a registered client announced late comes after the one announced first",
         none,
         {{1, "B", ab}, {1, "A", ab}},
         {B, A, "# [B] & [A] enjoy chatting"}},
        // A chat taken over with one client in.
        {"start with one: the next arrival makes the pair", a, {{1, "B", ab}}, {B, AB}},
        {"start with one: leaves and rejoins",
         a,
         {{1, "B", ab}, {-1, "STRANGER", ab}, {1, "B", {10, "A", 21, "B"}}, {-1, "STRANGER", {10, "A", 21, "B"}},
          {1, "C", {30, "C", 21, "B"}}},
         {B, AB, LEFT, B, AB, LEFT, C, "# [B] & [C] enjoy chatting"}},
        {"start with one who is killed: the next two pair", b, {{1, "C", {30, "C"}}, {1, "D", {30, "C", 40, "D"}}},
         {C, "# [D] has entered. #", "# [C] & [D] enjoy chatting"}},
        {"start with one: late copies of its old notice print nothing",
         a,
         {{1, "A", a}, {1, "A", a}, {1, "B", ab}},
         {B, AB}},
        // A chat taken over with two clients in.
        {"start with two: late copies of their old notices print nothing",
         ab,
         {{1, "A", ab}, {1, "B", ab}, {1, "A", ab}},
         {}},
        {"start with two: one leaves, the next arrival makes the pair",
         ab,
         {{-1, "STRANGER", ab}, {1, "C", ac}, {1, "C", ac}},
         {LEFT, C, AC}},
        {"start with two: the first leaves, then the second, then two come",
         ab,
         {{-1, "STRANGER", ab}, {-1, "STRANGER", b}, {1, "C", {30, "C"}}, {1, "A", {30, "C", 11, "A"}}},
         {LEFT, LEFT, C, "# [A] has entered. #", "# [C] & [A] enjoy chatting"}},
        {"start with two, one killed: its slot freed by the next",
         ab,
         {{1, "C", cb}},
         {C, "# [B] & [C] enjoy chatting"}},
        // Senders in no slot: not present, every copy printed, never in a pair.
        {"a sender in no slot: every copy, no pair", none, {{1, "A", none}, {1, "A", none}, {1, "B", a}},
         {A, A, B}},
        {"a sender in no slot beside two present", ab, {{1, "X", ab}, {-1, "STRANGER", ab}, {1, "X", ab}},
         {"# [X] has entered. #", LEFT, "# [X] has entered. #"}},
        {"a client's notice read after it left is printed", none, {{1, "A", none}, {-1, "STRANGER", none}},
         {A, LEFT}},
        {"a sender longer than a slot's name is no slot's",
         none,
         {{1, "abcdefghijk", {10, "abcdefghij"}}, {1, "abcdefghijk", {10, "abcdefghij"}}},
         {"# [abcdefghijk] has entered. #", "# [abcdefghijk] has entered. #"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnteredNames table{};
        const ClientSlots start = Make(c.start);
        FollowSlots(table, start);
        std::string printed;
        for (const Step& step : c.steps) {
            const ClientSlots read = Make(step.slots);
            printed += Printed(table, MakeChat(step.status, step.sender, "t"), &read);
        }
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(printed, expected);
    }
}

// What a record prints however the table stands: nothing for a chat line or a status nobody
// sends (the table stays as it was), every field within its width, foreign text in visible
// form; without a directory (null slots) every arrival is a sender in no slot.
TEST(ServerLinesTest, RecordsAndFields) {
    const std::string x160(160, 'x'), x19(19, 'x');
    const struct {
        const char* title;
        std::vector<std::pair<int, std::string>> records;  // status, sender
        bool directory;  // the slots hold A (pid 10) at every record; else null
        std::vector<std::string> lines;
    } cases[] = {
        {"chat lines and unknown statuses print nothing",
         {{0, "A"}, {7, "A"}, {-2, "A"}, {1, "A"}, {0, "A"}, {1, "A"}},
         true,
         {"# [A] has entered. #"}},
        {"no directory: every arrival is printed, never a pair",
         {{1, "A"}, {1, "B"}, {-1, "STRANGER"}, {1, "A"}},
         false,
         {"# [A] has entered. #", "# [B] has entered. #", "# [STRANGER] Disconnect... #", "# [A] has entered. #"}},
        {"unterminated senders are read within their field",
         {{1, x160}, {-1, x160}},
         true,
         {"# [" + x19 + "] has entered. #", "# [" + x160 + "] Disconnect... #"}},
        {"control characters are shown, not obeyed",
         {{1, "\x1b[2Jevil"}, {-1, "a\nb"}},
         false,
         {"# [^[[2Jevil] has entered. #", "# [a^Jb] Disconnect... #"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnteredNames table{};
        const ClientSlots slots = Make({10, "A"});
        std::string printed;
        for (const auto& [status, sender] : c.records) {
            const EnteredNames before = table;
            const std::string lines = Printed(table, MakeChat(status, sender, "t"), c.directory ? &slots : nullptr);
            if (status != CHAT_ENTERED && status != CHAT_DISCONNECT) {
                EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0) << "a record that is no notice";
            }
            printed += lines;
        }
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(printed, expected);
    }
}

// FollowSlots makes the table name exactly the slots' clients, the ones already in it first, in
// their order, then the new ones in slot order.
TEST(ServerLinesTest, FollowSlotsNamesTheClientsInTheSlots) {
    struct Entry {
        int pid;
        std::string name;
    };
    const struct {
        const char* title;
        std::vector<Slots> earlier;  // FollowSlots with each first
        Slots slots;
        std::vector<Entry> table;
    } cases[] = {
        {"empty slots", {}, {}, {}},
        {"one client, in slot 2", {}, {-1, "", 20, "B"}, {{20, "B"}}},
        {"two clients, in slot order", {}, {20, "B", 10, "A"}, {{20, "B"}, {10, "A"}}},
        {"marks, a slot not yet named, pid 0", {}, {-7, "", 0, "Z"}, {}},
        {"a slot not yet named", {}, {30, "", 10, "A"}, {{10, "A"}}},
        {"the one already in keeps its place", {{10, "A"}}, {20, "B", 10, "A"}, {{10, "A"}, {20, "B"}}},
        {"a gone client's entry goes", {{10, "A", 20, "B"}}, {-1, "", 20, "B"}, {{20, "B"}}},
        {"a slot with the same pid and another name holds another client", {{10, "A"}}, {10, "Q"}, {{10, "Q"}}},
        {"a client under its id with a new pid is another", {{10, "A"}}, {11, "A"}, {{11, "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnteredNames table{};
        for (const Slots& earlier : c.earlier) FollowSlots(table, Make(earlier));
        FollowSlots(table, Make(c.slots));
        ASSERT_EQ(table.count, static_cast<int>(c.table.size()));
        for (std::size_t e = 0; e < c.table.size(); ++e) {
            EXPECT_EQ(table.present[e].pid, c.table[e].pid) << e;
            EXPECT_EQ(FieldView(table.present[e].name.name), c.table[e].name) << e;
        }
    }
}

// The longest lines, every byte of a full field shown as "\xHH", fit their
// buffers whole: a sender in no slot shows NAME_SIZE - 1 bytes, a pair of full
// slot names, and the departure fills the server's buffer exactly.
TEST(ServerLinesTest, LongestLinesAreNotCut) {
    EnteredNames table{};
    EXPECT_EQ(Printed(table, Full(CHAT_ENTERED, '\x80', 'x')),
              "# [" + Repeat("\\x80", NAME_SIZE - 1) + "] has entered. #\n");
    ClientSlots slots{};
    slots.pid[0] = 10;
    slots.pid[1] = 20;
    std::memset(slots.name[0].name, '\x80', sizeof slots.name[0].name);
    std::memset(slots.name[1].name, '\x81', sizeof slots.name[1].name);
    const std::string first = Repeat("\\x80", sizeof slots.name[0].name);
    const std::string second = Repeat("\\x81", sizeof slots.name[1].name);
    // The senders as the slots hold them: a whole field of their bytes.
    ChatMsg arrival = Full(CHAT_ENTERED, '\x80', 'x');
    arrival.sender[sizeof slots.name[0].name] = '\0';
    EXPECT_EQ(Printed(table, arrival, &slots), "# [" + first + "] has entered. #\n");
    arrival = Full(CHAT_ENTERED, '\x81', 'x');
    arrival.sender[sizeof slots.name[1].name] = '\0';
    EXPECT_EQ(Printed(table, arrival, &slots),
              "# [" + second + "] has entered. #\n# [" + first + "] & [" + second + "] enjoy chatting\n");
    const std::string departure = Printed(table, Full(CHAT_DISCONNECT, '\x80', 'x'));
    EXPECT_EQ(departure, "# [" + Repeat("\\x80", sizeof ChatMsg::sender) + "] Disconnect... #\n");
    EXPECT_EQ(departure.size(), SERVER_TEXT_MAX);
}

// Checks one record at a time, without a table. A departure differs from the rest in two ways: it
// takes its name from departed instead of the record's sender, and no prompt follows it.
TEST(ReceiverTextTest, Records) {
    const struct {
        const char* title;
        ChatMsg msg;
        const char* departed;
        std::string text;
    } cases[] = {
        {"a chat line", MakeChat(CHAT_LINE, "alice", "hello"), "", "\n[alice]: hello\n\nCHAT> "},
        {"an arrival", MakeChat(CHAT_ENTERED, "alice", "startup"), "", "\n[alice] entered.\n\nCHAT> "},
        {"a departure names the other slot's user", MakeChat(CHAT_DISCONNECT, "STRANGER", "exit"), "bob",
         "\n[bob] Disconnect.\n"},
        {"an unknown status is a chat line", MakeChat(7, "alice", "odd"), "", "\n[alice]: odd\n\nCHAT> "},
        {"an empty record is an empty line", MakeChat(CHAT_LINE, "", ""), "", "\n[]: \n\nCHAT> "},
        {"control characters are shown", MakeChat(CHAT_LINE, "a\x1b", "\x07\xff"), "", "\n[a^[]: ^G\\xff\n\nCHAT> "},
    };
    for (const auto& c : cases) {
        ReceiverLine out;
        // The text is compared while out is still alive, and the title is printed with a failure
        // to tell the rows apart.
        EXPECT_EQ(ReceiverText(c.msg, c.departed, out), c.text) << c.title;
    }
}

// The longest chat line fills the receiver's buffer exactly.
TEST(ReceiverTextTest, LongestLineIsNotCut) {
    ReceiverLine out;
    const std::string text(ReceiverText(Full(CHAT_LINE, '\x80', '\xff'), "", out));
    EXPECT_EQ(text, "\n[" + Repeat("\\x80", sizeof ChatMsg::sender) + "]: " + Repeat("\\xff", sizeof ChatMsg::text) +
                        "\n\nCHAT> ");
    // 640 characters of sender and 8320 of text, with 13 for the brackets, line ends and prompt,
    // come to 8973.
    EXPECT_EQ(text.size(), RECEIVER_TEXT_MAX);
}

TEST(ReceiveErrorTextTest, BothLinesOfAFullBuffer) {
    // The lowest int is written as a subtraction because 2147483648 itself does not fit an int;
    // the lowest long below is built the same way. Both are the longest decimals of their types,
    // 11 and 20 characters with the sign.
    ChatMsg msg = Full(-2147483647 - 1, '\x80', '\xff');
    msg.msgtype = -9223372036854775807L - 1;
    const int msq_id = -2147483647 - 1;
    ReceiveErrorLines out;
    // The first line holds the address of msq_id, which can differ between runs, so the expected
    // text is worked out from the same variable.
    EXPECT_EQ(ReceiveErrorText(msq_id, &msq_id, msg, out),
              "error : msgrcv error [msg_id -2147483648, 0x" + Hex(reinterpret_cast<std::uintptr_t>(&msq_id)) +
                  "]\nerrored buffer data : [-9223372036854775808 " +
                  Repeat("\\x80", sizeof ChatMsg::sender) + " " + Repeat("\\xff", sizeof ChatMsg::text) +
                  " -2147483648]\n");
    // Uses out again after the longest text, so leftovers of the first call would show up in this
    // short one.
    const std::string plain(ReceiveErrorText(1, &msq_id, MakeChat(CHAT_LINE, "alice", "hi"), out));
    // Skips the first line with its address and checks the order of the fields: type, sender,
    // text, status. Without a line end, find gives npos, npos + 1 wraps to 0, and the comparison
    // fails on the whole text.
    EXPECT_EQ(plain.substr(plain.find('\n') + 1), "errored buffer data : [1 alice hi 0]\n");
}
