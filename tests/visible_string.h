// The visible form as a string, for the tests: with room for the longest form,
// so that nothing is cut.
#pragma once

#include <string>
#include <string_view>

#include "visible.h"

inline std::string Visible(std::string_view bytes) {
    std::string out(VisibleMax(bytes.size()), '\0');
    out.resize(VisibleForm(bytes, out.data(), out.size()));
    return out;
}
