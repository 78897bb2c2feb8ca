// The word reader of the chat client and queuetalk.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "words.h"

namespace {

// The words that the reader takes from input, written into a pipe in chunks
// (as a terminal hands over one line per read).
std::vector<std::string> WordsOf(const std::vector<std::string>& chunks) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (const auto& chunk : chunks) {
            EXPECT_EQ(write(fds[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        }
        close(fds[1]);
    });
    // The reader's buffer and the word hold letters beforehand: no word may
    // take a byte of what was there.
    WordReader reader;
    std::memset(&reader, 'x', sizeof reader);
    WordReaderInit(reader, fds[0]);
    std::vector<std::string> words;
    char word[WORD_MAX + 1];
    std::memset(word, 'y', sizeof word);
    for (;;) {
        const std::size_t n = ReadWord(reader, word);
        EXPECT_EQ(n, strnlen(word, sizeof word));
        if (n == 0) break;
        words.emplace_back(word, n);
        if (words.size() > 10000) break;
    }
    // At the end it stays at the end.
    EXPECT_EQ(ReadWord(reader, word), 0u);
    EXPECT_EQ(word[0], '\0');
    writer.join();
    close(fds[0]);
    return words;
}

}  // namespace

TEST(ReadWordTest, Cases) {
    using W = std::vector<std::string>;
    const std::string a259(259, 'a'), b41(41, 'b');
    const struct {
        const char* title;
        std::vector<std::string> chunks;
        W words;
    } cases[] = {
        {"one word", {"hello\n"}, W{"hello"}},
        {"several on a line", {"one two  three\n"}, W{"one", "two", "three"}},
        {"all kinds of white space", {" \t\r\v\fa\n\nb \n"}, W{"a", "b"}},
        {"zero bytes separate", {std::string("a\0b\0\0", 5)}, W{"a", "b"}},
        {"nothing", {}, W{}},
        {"only white space", {"  \n\t\n"}, W{}},
        {"last word without a line end", {"one two"}, W{"one", "two"}},
        {"a word split across reads", {"hel", "lo wor", "ld\n"}, W{"hello", "world"}},
        {"exactly 259", {a259 + "\n"}, W{a259}},
        {"300 as 259 and 41", {a259 + b41 + "\n"}, W{a259, b41}},
        {"260 as 259 and 1", {a259 + "b\n"}, W{a259, "b"}},
        {"exit and look-alikes", {"Exit exit. exit\n"}, W{"Exit", "exit.", "exit"}},
        {"bytes above 127 are no white space", {"\xc3\xa9t\xc3\xa9 \xa0x\n"}, W{"\xc3\xa9t\xc3\xa9", "\xa0x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(WordsOf(c.chunks), c.words) << c.title;
}

TEST(ReadWordTest, LongRunsNeverExceedTheLimit) {
    const std::string run(5000, 'x');
    const auto words = WordsOf({run, run, "\n"});
    std::size_t total = 0;
    for (const auto& w : words) {
        EXPECT_LE(w.size(), WORD_MAX);
        EXPECT_FALSE(w.empty());
        total += w.size();
    }
    EXPECT_EQ(total, 10000u);
}

// With a wait mask the reader waits for input in ppoll, where a signal held
// outside the wait comes in and ends the wait: no word, interrupted. Input is
// read as ever afterwards, and at the end it is the end, not interrupted.
namespace {

volatile sig_atomic_t usr1_seen = 0;

void NoteUsr1(int) {
    usr1_seen = 1;
}

}  // namespace

TEST(ReadWordTest, ASignalEndsTheWait) {
    struct sigaction action {};
    action.sa_handler = NoteUsr1;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t open;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &open), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    WordReader reader;
    WordReaderInit(reader, fds[0], &open);
    char word[WORD_MAX + 1];
    // Pending before the wait begins: it comes in there.
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(usr1_seen, 0) << "held outside the wait";
    EXPECT_EQ(ReadWord(reader, word), 0u);
    EXPECT_TRUE(reader.interrupted);
    EXPECT_EQ(usr1_seen, 1);
    ASSERT_EQ(write(fds[1], "hello ", 6), 6);
    close(fds[1]);
    EXPECT_EQ(ReadWord(reader, word), 5u);
    EXPECT_STREQ(word, "hello");
    EXPECT_FALSE(reader.interrupted);
    EXPECT_EQ(ReadWord(reader, word), 0u);
    EXPECT_FALSE(reader.interrupted) << "the end of input";
    close(fds[0]);
    sigprocmask(SIG_SETMASK, &open, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
}
