// Fuzz target for ReadWord: the first byte cuts the rest into reads of chosen
// sizes; the words must be the input's runs of non-white bytes, cut after 259,
// and the end of input must stay (docs/fuzzing.md, fuzz_words).

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "words.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_words: %s\n", what);
        std::abort();
    }
}

bool IsWhite(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// The words the input must yield.
std::vector<std::string> ExpectedWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (IsWhite(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !IsWhite(static_cast<unsigned char>(text[end]))) ++end;
        for (std::size_t piece = at; piece < end; piece += WORD_MAX)
            words.emplace_back(text.substr(piece, std::min(WORD_MAX, end - piece)));
        at = end;
    }
    return words;
}

// The sizes of the reads: from the plan byte, a small pseudo-random sequence of
// sizes between 1 and a limit that the plan also sets (255: whole buffers).
std::vector<std::size_t> Pieces(unsigned char plan, std::size_t total) {
    constexpr std::size_t BUFFER = sizeof(WordReader::buf);
    const std::size_t limit = plan == 255 ? BUFFER : 1 + (plan & 0x3F) * (plan & 0x40 ? 64 : 1);
    std::uint32_t state = 0x9E3779B9u ^ plan;
    std::vector<std::size_t> sizes;
    while (total > 0) {
        state = state * 1103515245u + 12345u;
        std::size_t size = plan == 255 ? BUFFER : 1 + (state >> 8) % limit;
        if (size > BUFFER) size = BUFFER;
        if (size > total) size = total;
        sizes.push_back(size);
        total -= size;
    }
    return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char plan = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // One SOCK_SEQPACKET packet per piece, so that every read(2) returns exactly
    // one piece whatever the timing; from a thread, so a full socket only waits.
    int fds[2];
    Check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    std::thread writer([&] {
        std::size_t at = 0;
        for (const std::size_t piece : Pieces(plan, text.size())) {
            Check(send(fds[1], text.data() + at, piece, MSG_NOSIGNAL) == static_cast<ssize_t>(piece), "send");
            at += piece;
        }
        close(fds[1]);
    });

    const std::vector<std::string> expected = ExpectedWords(text);
    WordReader reader{};
    reader.fd = fds[0];
    char word[WORD_MAX + 1];
    std::size_t count = 0;
    for (;;) {
        const std::size_t length = ReadWord(reader, word);
        Check(length <= WORD_MAX, "a word longer than 259");
        Check(word[length] == '\0' && std::strlen(word) == length, "the length is not that of the word");
        if (length == 0) break;
        Check(count < expected.size(), "more words than the input holds");
        const std::string_view got(word, length);
        Check(got == expected[count], "a word differs from the input's");
        ++count;
    }
    Check(count == expected.size(), "an empty word before the end of input");
    Check(ReadWord(reader, word) == 0 && word[0] == '\0', "the end of input did not stay");
    writer.join();
    close(fds[0]);
    return 0;
}
