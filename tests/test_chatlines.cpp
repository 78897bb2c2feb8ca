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

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

// The digits of value in lower-case hexadecimal, without leading zeros.
std::string Hex(std::uintptr_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

}  // namespace

// Notices in order through one table, and the server's lines for them.
TEST(ServerLinesTest, Notices) {
    const std::string x160(160, 'x'), x19(19, 'x');
    const struct {
        const char* title;
        std::vector<std::pair<int, std::string>> records;  // status, sender
        std::vector<std::string> lines;
    } cases[] = {
        {"two arrivals make a pair",
         {{1, "A"}, {1, "B"}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting"}},
        {"two copies of one arrival",
         {{1, "A"}, {1, "A"}},
         {"# [A] has entered. #", "# [A] has entered. #", "# [A] & [A] enjoy chatting"}},
        {"a departure clears the last slot",
         {{1, "A"}, {1, "B"}, {-1, "STRANGER"}, {1, "C"}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [STRANGER] Disconnect... #", "# [C] has entered. #", "# [A] & [C] enjoy chatting"}},
        {"a departure at zero, then arrivals from slot 0",
         {{-1, "STRANGER"}, {1, "X"}, {1, "Y"}, {1, "Z"}},
         {"# [STRANGER] Disconnect... #", "# [X] has entered. #", "# [Y] has entered. #",
          "# [Z] has entered. #", "# [Y] & [Z] enjoy chatting"}},
        {"far more notices than the table holds",
         {{1, "A"}, {1, "B"}, {1, "C"}, {1, "D"}, {1, "E"}, {-1, "S"}, {-1, "S"}, {-1, "S"}, {-1, "S"},
          {-1, "S"}, {-1, "S"}, {1, "G"}, {1, "H"}, {1, "I"}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [C] has entered. #", "# [D] has entered. #", "# [E] has entered. #", "# [S] Disconnect... #",
          "# [S] Disconnect... #", "# [S] Disconnect... #", "# [S] Disconnect... #", "# [S] Disconnect... #",
          "# [S] Disconnect... #", "# [G] has entered. #", "# [H] has entered. #", "# [I] has entered. #",
          "# [H] & [I] enjoy chatting"}},
        {"chat lines and unknown statuses print nothing",
         {{0, "A"}, {7, "A"}, {-2, "A"}, {1, "A"}},
         {"# [A] has entered. #"}},
        {"unterminated senders are read within their field",
         {{1, x160}, {-1, x160}},
         {"# [" + x19 + "] has entered. #", "# [" + x160 + "] Disconnect... #"}},
        {"control characters are shown, not obeyed",
         {{1, "\x1b[2Jevil"}, {-1, "a\nb"}},
         {"# [^[[2Jevil] has entered. #", "# [a^Jb] Disconnect... #"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnteredNames table{};
        table.entered_count = 0;
        std::string printed;
        for (const auto& [status, sender] : c.records) printed += Printed(table, MakeChat(status, sender, "t"));
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(printed, expected);
    }
}

// The table follows the directory (docs/design.md, The server's start): at each notice the
// entries of clients in no slot go, so the pair line names the two present; an arrival whose
// name and slot pid are in the table already is a copy and prints nothing.
TEST(ServerLinesTest, FollowsTheDirectory) {
    const Slots a{10, "A"}, ab{10, "A", 20, "B"}, ac{10, "A", 30, "C"}, cb{30, "C", 20, "B"};
    const struct {
        const char* title;
        std::vector<std::tuple<int, std::string, Slots>> records;  // status, sender, the slots then
        std::vector<std::string> lines;
    } cases[] = {
        {"three copies of one arrival print once", {{1, "A", a}, {1, "A", a}, {1, "A", a}}, {"# [A] has entered. #"}},
        {"copies of two arrivals, interleaved",
         {{1, "A", a}, {1, "B", ab}, {1, "A", ab}, {1, "B", ab}, {1, "B", ab}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting"}},
        {"a killed client's entry goes: the next pair names the two present",
         {{1, "A", a}, {1, "B", ab}, {1, "C", ac}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting", "# [C] has entered. #",
          "# [A] & [C] enjoy chatting"}},
        {"a killed client returns under its own id",
         {{1, "A", a}, {1, "B", ab}, {1, "B", {10, "A", 21, "B"}}, {1, "B", {10, "A", 22, "B"}}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting", "# [B] has entered. #",
          "# [A] & [B] enjoy chatting", "# [B] has entered. #", "# [A] & [B] enjoy chatting"}},
        {"both killed, then a new pair",
         {{1, "A", a}, {1, "B", ab}, {1, "C", {30, "C"}}, {1, "D", {30, "C", 40, "D"}}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting", "# [C] has entered. #",
          "# [D] has entered. #", "# [C] & [D] enjoy chatting"}},
        {"the first to enter leaves: the one who stays pairs with the next",
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {1, "C", cb}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [STRANGER] Disconnect... #", "# [C] has entered. #", "# [B] & [C] enjoy chatting"}},
        {"the last to enter leaves",
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {1, "C", ac}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [STRANGER] Disconnect... #", "# [C] has entered. #", "# [A] & [C] enjoy chatting"}},
        {"both leave, then one comes alone",
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", ab}, {-1, "STRANGER", {-1, "", 20, "B"}}, {1, "C", {30, "C"}}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [STRANGER] Disconnect... #", "# [STRANGER] Disconnect... #", "# [C] has entered. #"}},
        {"a return with a new pid is printed",
         {{1, "A", a}, {-1, "STRANGER", a}, {1, "A", {11, "A"}}},
         {"# [A] has entered. #", "# [STRANGER] Disconnect... #", "# [A] has entered. #"}},
        {"a slot that a freer has marked holds no client",
         {{1, "A", a}, {1, "B", ab}, {-1, "STRANGER", {10, "A", -31, ""}}, {1, "C", ac}},
         {"# [A] has entered. #", "# [B] has entered. #", "# [A] & [B] enjoy chatting",
          "# [STRANGER] Disconnect... #", "# [C] has entered. #", "# [A] & [C] enjoy chatting"}},
        {"senders in no slot keep the counting of every copy",
         {{1, "A", {}}, {1, "A", {}}, {1, "A", {}}},
         {"# [A] has entered. #", "# [A] has entered. #", "# [A] & [A] enjoy chatting", "# [A] has entered. #"}},
        {"a sender longer than a slot's name is no slot's",
         {{1, "abcdefghijk", {10, "abcdefghij"}}, {1, "abcdefghijk", {10, "abcdefghij"}}},
         {"# [abcdefghijk] has entered. #", "# [abcdefghijk] has entered. #",
          "# [abcdefghijk] & [abcdefghijk] enjoy chatting"}},
        {"chat lines are no arrivals and read no slots",
         {{1, "A", a}, {0, "A", {}}, {1, "A", a}},
         {"# [A] has entered. #"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EnteredNames table{};
        table.entered_count = 0;
        std::string printed;
        for (const auto& [status, sender, slots] : c.records) {
            const ClientSlots read = Make(slots);
            printed += Printed(table, MakeChat(status, sender, "startup"), &read);
        }
        std::string expected;
        for (const auto& line : c.lines) expected += line + "\n";
        EXPECT_EQ(printed, expected);
    }
}

// The longest lines, every byte of a full field shown as "\xHH", fit their
// buffers whole: the departure fills the server's buffer exactly.
TEST(ServerLinesTest, LongestLinesAreNotCut) {
    EnteredNames table{};
    table.entered_count = 0;
    const ChatMsg arrival = Full(CHAT_ENTERED, '\x80', 'x');
    Printed(table, arrival);
    const std::string name = Repeat("\\x80", NAME_SIZE - 1);
    EXPECT_EQ(Printed(table, arrival),
              "# [" + name + "] has entered. #\n# [" + name + "] & [" + name + "] enjoy chatting\n");
    const std::string departure = Printed(table, Full(CHAT_DISCONNECT, '\x80', 'x'));
    EXPECT_EQ(departure, "# [" + Repeat("\\x80", sizeof ChatMsg::sender) + "] Disconnect... #\n");
    EXPECT_EQ(departure.size(), SERVER_TEXT_MAX);
}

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
        EXPECT_EQ(ReceiverText(c.msg, c.departed, out), c.text) << c.title;
    }
}

// The longest chat line fills the receiver's buffer exactly.
TEST(ReceiverTextTest, LongestLineIsNotCut) {
    ReceiverLine out;
    const std::string text(ReceiverText(Full(CHAT_LINE, '\x80', '\xff'), "", out));
    EXPECT_EQ(text, "\n[" + Repeat("\\x80", sizeof ChatMsg::sender) + "]: " + Repeat("\\xff", sizeof ChatMsg::text) +
                        "\n\nCHAT> ");
    EXPECT_EQ(text.size(), RECEIVER_TEXT_MAX);
}

TEST(ReceiveErrorTextTest, BothLinesOfAFullBuffer) {
    ChatMsg msg = Full(-2147483647 - 1, '\x80', '\xff');
    msg.msgtype = -9223372036854775807L - 1;
    const int msq_id = -2147483647 - 1;
    ReceiveErrorLines out;
    EXPECT_EQ(ReceiveErrorText(msq_id, &msq_id, msg, out),
              "error : msgrcv error [msg_id -2147483648, 0x" + Hex(reinterpret_cast<std::uintptr_t>(&msq_id)) +
                  "]\nerrored buffer data : [-9223372036854775808 " +
                  Repeat("\\x80", sizeof ChatMsg::sender) + " " + Repeat("\\xff", sizeof ChatMsg::text) +
                  " -2147483648]\n");
    const std::string plain(ReceiveErrorText(1, &msq_id, MakeChat(CHAT_LINE, "alice", "hi"), out));
    EXPECT_EQ(plain.substr(plain.find('\n') + 1), "errored buffer data : [1 alice hi 0]\n");
}
