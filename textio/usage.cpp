/*
 * Compares whole arguments, skipping argv[0], and stops at the first match.
 */
#include "usage.h"

#include <string_view>

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}
