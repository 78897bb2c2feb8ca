#include "words.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "pause_point.h"
#include "retry.h"

namespace {

// A blank, a tab, a line end (\n, \v, \f, \r) or a zero byte: one test of a
// bit for every byte.
bool IsSpace(char c) {
    constexpr std::uint64_t SPACES = 1ULL << ' ' | 1ULL << '\t' | 1ULL << '\n' | 1ULL << '\v' | 1ULL << '\f' |
                                     1ULL << '\r' | 1ULL << '\0';
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && (SPACES >> byte & 1) != 0;
}

// Waits until fd has input, with the wait mask in force; false when a
// signal ended the wait.
bool WaitForInput(WordReader& reader) {
    pollfd input{reader.fd, POLLIN, 0};
    PausePoint("wait-for-input");
    // Any other failure of the wait: the read tells what is wrong.
    return ppoll(&input, 1, nullptr, reader.wait_mask) >= 0 || errno != EINTR;
}

// Makes at least one unread byte available; false at the end of input, or
// when a signal ended the wait (interrupted).
bool Fill(WordReader& reader) {
    if (reader.start < reader.end) return true;
    if (reader.at_end) return false;
    if (reader.wait_mask != nullptr && !WaitForInput(reader)) {
        reader.interrupted = true;
        return false;
    }
    const ssize_t got = RetryOnEintr([&] { return read(reader.fd, reader.buf, sizeof reader.buf); });
    if (got <= 0) {
        // End of input, or an error such as a hung-up terminal: either way
        // nothing more will come.
        reader.at_end = true;
        return false;
    }
    reader.start = 0;
    reader.end = static_cast<std::size_t>(got);
    return true;
}

}  // namespace

std::size_t ReadWord(WordReader& reader, char (&word)[WORD_MAX + 1]) {
    reader.interrupted = false;
    for (;;) {
        if (!Fill(reader)) {
            word[0] = '\0';
            return 0;
        }
        if (!IsSpace(reader.buf[reader.start])) break;
        ++reader.start;
    }
    std::size_t length = 0;
    while (length < WORD_MAX && Fill(reader) && !IsSpace(reader.buf[reader.start]))
        word[length++] = reader.buf[reader.start++];
    if (reader.interrupted) length = 0;
    word[length] = '\0';
    return length;
}
