// Text put together in a fixed buffer for one write(2), without allocation. An
// append that does not fit is cut at the end; buffers are sized for the longest
// text their users make. Async-signal-safe (memcpy only).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

template <std::size_t N>
struct TextBuffer {
    std::size_t size;  // the text is text[0, size)
    char text[N];
};

template <std::size_t N>
inline std::string_view View(const TextBuffer<N>& buffer) {
    return std::string_view(buffer.text, buffer.size);
}

// The copy of a text that fits is one of its own size, so that an inlined
// append of a literal copies a known number of bytes.
template <std::size_t N>
inline void Append(TextBuffer<N>& buffer, std::string_view text) {
    const std::size_t room = N - buffer.size;
    const std::size_t n = text.size() <= room ? text.size() : room;
    if (text.size() <= room)
        std::memcpy(buffer.text + buffer.size, text.data(), text.size());
    else
        std::memcpy(buffer.text + buffer.size, text.data(), room);
    buffer.size += n;
}
