#include "private_ns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

[[noreturn]] void Refuse(const char* what) {
    std::fprintf(stderr, "cannot isolate the tests in a private IPC namespace: %s\n", what);
    std::exit(2);
}

}  // namespace

void EnterPrivateIpcNamespace() {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWIPC) != 0) Refuse("unshare(CLONE_NEWIPC)");
        return;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) Refuse("unshare(CLONE_NEWUSER | CLONE_NEWIPC)");
    // The account becomes user and group 0 of the new user namespace, which
    // owns the new IPC namespace: its limits are then writable by this
    // process, as the machine's are by root.
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) Refuse("uid_map");
    if (!WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) Refuse("gid_map");
}

bool UserIsMapped(uid_t uid) {
    // Lines of "first-inside first-outside count".
    std::ifstream map("/proc/self/uid_map");
    unsigned long first = 0, outside = 0, count = 0;
    while (map >> first >> outside >> count)
        if (uid >= first && uid - first < count) return true;
    return false;
}

