// Reading the words that a user types: whitespace-delimited runs of at most
// WORD_MAX characters, as the chat client and queuetalk take them.
#pragma once

#include <signal.h>

#include <cstddef>

constexpr std::size_t WORD_MAX = 259;

// A buffered reader of one file descriptor, made by WordReaderInit (or
// zero-initialised, with fd set).
struct WordReader {
    int fd;
    std::size_t start;  // the unread bytes are buf[start, end)
    std::size_t end;
    bool at_end;        // the descriptor has reported end of input or an error
    // Null: a read that a signal interrupts is made again. Otherwise the
    // reader waits for input with ppoll under this mask, and a signal that
    // it lets in ends the wait (interrupted).
    const sigset_t* wait_mask;
    bool interrupted;   // the last ReadWord ended so, with no word
    char buf[4096];
};

// A reader of fd with nothing read yet; the buffer is left as it is, since
// only buf[start, end) is ever read.
inline void WordReaderInit(WordReader& reader, int fd, const sigset_t* wait_mask = nullptr) {
    reader.fd = fd;
    reader.start = 0;
    reader.end = 0;
    reader.at_end = false;
    reader.wait_mask = wait_mask;
    reader.interrupted = false;
}

// Reads the next word into word, zero-terminated (the bytes after the zero
// are left as they were): white space (blanks, tabs,
// line ends, and zero bytes) is skipped, then the run of other bytes up to the
// next white space is taken, cut after WORD_MAX bytes (the rest is the next
// word). Returns the word's length, never 0 but at the end of input, which it
// returns as 0 with an empty word, and when a signal ended its wait for input
// (reader.interrupted; what it had of a word is dropped).
std::size_t ReadWord(WordReader& reader, char (&word)[WORD_MAX + 1]);
