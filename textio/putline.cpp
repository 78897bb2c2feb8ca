/*
 * Joins text and line end in a stack buffer, cutting text beyond 127 bytes.
 */
#include "putline.h"

#include <cstring>

void PutLine(std::string_view text) {
    char line[128];
    const std::size_t n = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), n);
    line[n] = '\n';
    PutText(std::string_view(line, n + 1));
}
