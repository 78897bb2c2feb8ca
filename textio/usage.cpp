/*
 * Finds a help request among the arguments, and fills a usage template with the visible form of a
 * program name.
 */
#include "usage.h"

#include "visible.h"

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

// The result is a view into argv[0] or own_name, so that text must outlive it.
std::string_view CalledName(int argc, char** argv, std::string_view own_name) {
    if (argc < 1 || argv[0] == nullptr) return own_name;
    std::string_view called = argv[0];
    const std::size_t slash = called.rfind('/');
    if (slash != std::string_view::npos) called.remove_prefix(slash + 1);
    return called.empty() ? own_name : called;
}

std::string UsageText(std::string_view usage, std::string_view name) {
    std::string visible(VisibleMax(name.size()), '\0');
    visible.resize(VisibleForm(name, visible.data(), visible.size()));
    std::string text(usage);
    // Replaced as plain text, not through printf, so a '%' in the name stays literal.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, visible);
    return text;
}
