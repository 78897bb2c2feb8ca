// Text that another process wrote, made safe to print on a terminal.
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

// Writes the visible form of bytes, as write(1) shows a message, to out, which
// has room for room bytes, and returns its length: C0 controls and DEL in
// caret notation (ESC as "^["), C1 controls and bytes that are not valid UTF-8
// as "\xHH" escapes; printable ASCII and valid UTF-8 unchanged. A piece that
// does not fit whole ends the form there, so it is cut only between pieces
// (never inside an escape or a UTF-8 sequence); with room for
// VisibleMax(bytes.size()) bytes nothing is cut. Async-signal-safe.
std::size_t VisibleForm(std::string_view bytes, char* out, std::size_t room);

// Appends the visible form of bytes to buffer, cut where it is full.
template <std::size_t N>
inline void AppendVisible(TextBuffer<N>& buffer, std::string_view bytes) {
    buffer.size += VisibleForm(bytes, buffer.text + buffer.size, N - buffer.size);
}
