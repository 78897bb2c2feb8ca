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

// Reads the next word (bytes up to a blank, tab, line end or zero) into word,
// zero-terminated, cut after WORD_MAX: its length. 0 and an empty word: the end
// of input, or a signal ended the wait (interrupted; a word begun is lost).
std::size_t ReadWord(WordReader& reader, char (&word)[WORD_MAX + 1]);
