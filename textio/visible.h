// Text that another process wrote, made safe to print on a terminal
// (async-signal-safe).
#pragma once

#include <cstddef>
#include <string_view>

#include "textbuf.h"

// The most bytes that the visible form makes of one byte: "\xHH" (a control
// character takes two, "^[", and a C1 control four for each of its two).
constexpr std::size_t VISIBLE_PER_BYTE = 4;

// The longest visible form of n bytes.
constexpr std::size_t VisibleMax(std::size_t n) {
    return VISIBLE_PER_BYTE * n;
}

// Writes to out (room bytes) the visible form of bytes, returning its length:
// C0 controls and DEL in caret notation, C1 controls and invalid UTF-8 as
// "\xHH". Cut only between pieces; room for VisibleMax(bytes.size()) cuts none.
std::size_t VisibleForm(std::string_view bytes, char* out, std::size_t room);

// Appends the visible form of bytes to buffer, cut where it is full.
template <std::size_t N>
inline void AppendVisible(TextBuffer<N>& buffer, std::string_view bytes) {
    buffer.size += VisibleForm(bytes, buffer.text + buffer.size, N - buffer.size);
}
