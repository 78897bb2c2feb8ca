#include "visible.h"

#include <cstddef>
#include <cstring>

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts bytes[at], or 0 when none
// does (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() - at < length) return 0;
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(static_cast<unsigned char>(bytes[at + i]))) return 0;
    return length;
}

// Writes "\xHH" for byte at out.
void WriteEscape(char* out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[byte >> 4];
    out[3] = digits[byte & 0x0F];
}

}  // namespace

std::size_t VisibleForm(std::string_view bytes, char* out, std::size_t room) {
    std::size_t at = 0;    // the next byte to show
    std::size_t made = 0;  // the bytes written to out
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (made == room) break;
            out[made++] = static_cast<char>(byte);
            ++at;
        } else if (byte < 0x80) {
            // C0 controls and DEL
            if (room - made < 2) break;
            out[made++] = '^';
            out[made++] = static_cast<char>(byte ^ 0x40);
            ++at;
        } else {
            const std::size_t length = Utf8SequenceLength(bytes, at);
            // A byte that starts no valid sequence is escaped alone; U+0080 to
            // U+009F, the C1 controls that terminals obey, both of its bytes.
            std::size_t escaped = 0;
            if (length == 0) escaped = 1;
            else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) escaped = 2;
            if (escaped > 0) {
                if (room - made < VISIBLE_PER_BYTE * escaped) break;
                for (std::size_t i = 0; i < escaped; ++i, made += VISIBLE_PER_BYTE)
                    WriteEscape(out + made, static_cast<unsigned char>(bytes[at + i]));
                at += escaped;
            } else {
                if (room - made < length) break;
                std::memcpy(out + made, bytes.data() + at, length);
                made += length;
                at += length;
            }
        }
    }
    return made;
}
