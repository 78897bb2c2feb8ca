// forkdemo: writes a line, forks, and writes a second line from both. Nothing
// is flushed before the fork: into a pipe or a file both processes inherit the
// buffered first line, and each writes both lines at its end.

#include <unistd.h>

#include <cstdio>

#include "usage.h"

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(UsageText("usage: %s\n"
                             "Prints \"server\", forks, and prints \"user\" from both processes.\n"
                             "Other arguments are ignored.\n",
                             CalledName(argc, argv, "forkdemo"))
                       .c_str(),
                   stdout);
        return 0;
    }
    std::puts("server");
    (void)fork();
    std::puts("user");
    return 0;
}
