// launcher: writes a start line and forks; one process becomes ./client with a
// fixed argument vector, the other writes an end line. Into a pipe or a file
// the unflushed start line is lost by the exec, and the other writes it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "usage.h"

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        std::fputs(UsageText("usage: %s\n"
                             "Prints \"contorler start\" and forks: one process runs ./client of the\n"
                             "current directory as \"hello my name is dovrak\", the other prints\n"
                             "\"contorler end\". Other arguments are ignored.\n",
                             CalledName(argc, argv, "launcher"))
                       .c_str(),
                   stdout);
        return 0;
    }
    // The fork result is compared with pid: the parent (the child's id) and a
    // failed fork (-1) start the client, so the shell waits for the client;
    // the child (0) writes the end line.
    pid_t pid = 0;
    std::puts("contorler start");
    if (fork() != pid) {
        char* const args[] = {const_cast<char*>("hello"), const_cast<char*>("my"),
                              const_cast<char*>("name"), const_cast<char*>("is"),
                              const_cast<char*>("dovrak"), nullptr};
        execv("./client", args);
        // Standard error is unbuffered: the line leaves at once, and the
        // buffered standard output is left as it was.
        std::fprintf(stderr, "launcher: ./client: %s\n", std::strerror(errno));
        return -1;  // the client could not be started
    }
    std::puts("contorler end");
    return 0;
}
