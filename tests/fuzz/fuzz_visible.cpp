// Fuzz target for VisibleForm: any bytes, into a roomy block, an exactly sized heap block
// and a smaller one (the first two bytes size it). The form fits VisibleMax, is valid UTF-8
// with no controls, unchanged for such input, and cut between pieces (docs/fuzzing.md).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "visible.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_visible: %s\n", what);
        std::abort();
    }
}

// Decodes bytes as UTF-8, apart from visible.cpp's decoder. False at the first
// ill-formed sequence (overlong, surrogate, above U+10FFFF, cut short);
// has_control tells whether a C0 or C1 control or DEL was among the code points.
bool DecodeUtf8(std::string_view bytes, bool& has_control) {
    has_control = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::uint32_t code;
        std::size_t length;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            length = 4;
        } else {
            return false;  // a continuation byte, or 0xF8 and above
        }
        if (bytes.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length]) return false;             // overlong
        if (code >= 0xD800 && code <= 0xDFFF) return false;    // surrogate
        if (code > 0x10FFFF) return false;
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) has_control = true;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // The whole form, made with room to spare: it fits VisibleMax, by which every caller sizes
    // its buffer.
    std::string whole(2 * VisibleMax(size) + 16, '\0');
    whole.resize(VisibleForm(in, whole.data(), whole.size()));
    Check(whole.size() <= VisibleMax(size), "the visible form is longer than VisibleMax");
    // Into exactly VisibleMax bytes: the same form, uncut.
    char* block = static_cast<char*>(std::malloc(size == 0 ? 1 : VisibleMax(size)));
    const std::size_t length = VisibleForm(in, block, VisibleMax(size));
    Check(length <= VisibleMax(size), "the visible form went past its room");
    const std::string out(block, length);
    std::free(block);
    Check(out == whole, "room for VisibleMax cut the visible form");

    bool out_has_control = false;
    Check(DecodeUtf8(out, out_has_control), "the visible form is not valid UTF-8");
    Check(!out_has_control, "the visible form holds a control character");

    bool in_has_control = false;
    if (DecodeUtf8(in, in_has_control) && !in_has_control)
        Check(out == in, "valid UTF-8 without controls was changed");

    // Less room: a prefix of the whole form, cut between pieces.
    const std::size_t room = size < 2 ? 0 : ((std::size_t{data[0]} << 8) | data[1]) % (out.size() + 1);
    char* small = static_cast<char*>(std::malloc(room == 0 ? 1 : room));
    const std::size_t made = VisibleForm(in, small, room);
    Check(made <= room, "the visible form went past its room");
    Check(std::memcmp(small, out.data(), made) == 0, "a cut form is no prefix of the whole form");
    Check(room - made < VISIBLE_PER_BYTE * 2 || made == out.size(), "a cut form left room for the next piece");
    const std::string cut(small, made);
    std::free(small);
    Check(DecodeUtf8(cut, out_has_control) && !out_has_control, "a cut form is not valid UTF-8 without controls");
    return 0;
}
