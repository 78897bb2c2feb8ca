// Fixed-width character fields of the records that travel between processes.
// A field that comes from another process may lack its terminating zero, so it
// is always read within its width, and text is always copied in bounded.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The text of a field: up to its first zero byte, or the whole field when it
// holds none.
template <std::size_t N>
inline std::string_view FieldView(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Copies text into a field, cut to N - 1 bytes, and zero-fills the rest, so the
// field is always terminated. Only memcpy and memset: safe in a signal handler.
template <std::size_t N>
inline void CopyField(char (&field)[N], std::string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The same bytes as CopyField, for a field that holds a text of length used and
// zeros past it (filled by CopyField or this): zeroes only what is left of the
// old text. Returns the new text's length, the used of the next call.
template <std::size_t N>
inline std::size_t RecopyField(char (&field)[N], std::string_view text, std::size_t used) {
    const std::size_t n = text.size() < N ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    if (used > N - 1) used = N - 1;
    if (used > n) std::memset(field + n, 0, used - n);
    return n;
}
