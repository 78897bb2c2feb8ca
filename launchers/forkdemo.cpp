// forkdemo: writes a line, forks, and writes a second line from both
// processes. Standard output is not flushed before the fork: where it is a
// pipe or a file, both processes inherit the buffered first line and each
// writes both lines when it ends.

#include <unistd.h>

#include <cstdio>

int main() {
    std::puts("server");
    (void)fork();
    std::puts("user");
    return 0;
}
