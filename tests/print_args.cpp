// A stand-in for ./client in the launcher's tests: writes the argument vector
// it was started with, argv[0] included, and one variable of its environment,
// in one line and one write(2), then ends with status 7.

#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string line = "argv:";
    for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
    const char* probe = std::getenv("LAUNCHER_PROBE");
    line += std::string(" env:") + (probe != nullptr ? probe : "(none)") + "\n";
    return write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 7 : 1;
}
