#include "words.h"

#include <unistd.h>

#include <cstring>

#include "retry.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// Makes at least one unread byte available; false at the end of input.
bool Fill(WordReader& reader) {
    if (reader.start < reader.end) return true;
    if (reader.at_end) return false;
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
    std::memset(word, 0, sizeof word);
    for (;;) {
        if (!Fill(reader)) return 0;
        if (!IsSpace(reader.buf[reader.start])) break;
        ++reader.start;
    }
    std::size_t length = 0;
    while (length < WORD_MAX && Fill(reader) && !IsSpace(reader.buf[reader.start]))
        word[length++] = reader.buf[reader.start++];
    return length;
}
