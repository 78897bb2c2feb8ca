// The visible form of text that another process wrote.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "visible.h"
#include "visible_string.h"

TEST(VisibleFormTest, Cases) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"alice", "alice"},
        {"", ""},
        {"a b~!", "a b~!"},
        {"\x1b[2J", "^[[2J"},              // a screen clear is shown, not obeyed
        {std::string("\0", 1), "^@"},
        {"\t\n\r", "^I^J^M"},
        {"\x07\x1f\x7f", "^G^_^?"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},       // valid UTF-8 unchanged
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc2\xa0", "\xc2\xa0"},             // U+00A0 is no control
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},  // C1 CSI
        {"\xc2\x80", "\\xc2\\x80"},
        {"\xff", "\\xff"},
        {"\x80", "\\x80"},                     // a stray continuation byte
        {"\xc3", "\\xc3"},                     // a sequence cut short
        {"\xc3(", "\\xc3("},
        {"\xc0\xaf", "\\xc0\\xaf"},            // overlong
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},   // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},   // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(Visible(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(VisibleFormTest, NeverEmitsAControlCharacter) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (int b = 0; b < 256; ++b) all += "\xc2" + std::string(1, static_cast<char>(b));
    const std::string out = Visible(all);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << "at " << i;
        if (byte == 0xc2 && i + 1 < out.size()) {
            ASSERT_GE(static_cast<unsigned char>(out[i + 1]), 0xa0) << "a C1 control at " << i;
        }
    }
}

// The longest form is VisibleMax of the input: every byte an escape, or C1
// controls, which are two escapes for two bytes.
TEST(VisibleFormTest, LongestFormFillsVisibleMaxExactly) {
    for (const std::string& in : {std::string(2080, '\x80'), std::string(160, '\xff'),
                                  [] { std::string c1; for (int i = 0; i < 80; ++i) c1 += "\xc2\x9b"; return c1; }()}) {
        std::string out(VisibleMax(in.size()) + 8, '#');
        const std::size_t made = VisibleForm(in, out.data(), VisibleMax(in.size()));
        EXPECT_EQ(made, VisibleMax(in.size()));
        EXPECT_EQ(out.substr(made), std::string(8, '#')) << "written past the room";
    }
}

// With less room the form is cut between pieces, never inside an escape, a
// caret pair or a UTF-8 sequence, and nothing is written past the room.
TEST(VisibleFormTest, CutBetweenPiecesWithinTheRoom) {
    const struct {
        std::string in;
        std::size_t room;
        std::string out;
    } cases[] = {
        {"alice", 3, "ali"},
        {"alice", 0, ""},
        {"ab\x1b[", 3, "ab"},                  // "^[" does not fit in 1
        {"ab\x1b[", 4, "ab^["},
        {"a\xff", 4, "a"},                      // "\xff" does not fit in 3
        {"a\xff", 5, "a\\xff"},
        {"caf\xc3\xa9!", 4, "caf"},              // nor half of a sequence
        {"caf\xc3\xa9!", 5, "caf\xc3\xa9"},
        {"\xf0\x9f\x98\x80", 3, ""},
        {"x\xc2\x9b", 8, "x"},                   // a C1 control is both escapes or none
        {"x\xc2\x9b", 9, "x\\xc2\\x9b"},
    };
    for (const auto& c : cases) {
        char out[32];
        std::memset(out, '#', sizeof out);
        const std::size_t made = VisibleForm(c.in, out, c.room);
        EXPECT_EQ(std::string(out, made), c.out) << testing::PrintToString(c.in) << " in " << c.room;
        EXPECT_EQ(std::string(out + c.room, sizeof out - c.room), std::string(sizeof out - c.room, '#'))
            << "written past the room: " << testing::PrintToString(c.in) << " in " << c.room;
    }
}
