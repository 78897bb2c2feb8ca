// Output through write(2), unbuffered: lines come in the order they were
// written, on a terminal, a pipe or a file alike. Both functions are
// async-signal-safe: write(2) only, no stdio, no allocation.
#pragma once

#include <unistd.h>

#include <string_view>

#include "retry.h"

// Writes all of text to standard output. Inline: the receiver and the server
// call it for every line they show.
inline void PutText(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            RetryOnEintr([&] { return write(STDOUT_FILENO, text.data() + done, text.size() - done); });
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// Writes a message of at most 127 characters and its line end in one write(2).
void PutLine(std::string_view text);
