// HeldPoint (pause_before.h): the test's side of the FIFOs at which a program's
// thread is held.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pause_before.h"
#include "procs.h"

// Every early return leaves reached_ at -1, so a failed set-up shows as WaitHeld returning false
// at once.
HeldPoint::HeldPoint() {
    char dir[] = "/tmp/ipcchat-hold-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    if (mkfifo((dir_ + "/reached").c_str(), 0600) != 0 || mkfifo((dir_ + "/release").c_str(), 0600) != 0) return;
    // Without O_NONBLOCK this open would wait for a writer, which comes only once the program
    // reaches its point.
    reached_ = open((dir_ + "/reached").c_str(), O_RDONLY | O_NONBLOCK);
}

HeldPoint::~HeldPoint() {
    if (reached_ >= 0) close(reached_);
    if (dir_.empty()) return;
    unlink((dir_ + "/reached").c_str());
    unlink((dir_ + "/release").c_str());
    rmdir(dir_.c_str());
}

TerminalOptions HeldPoint::Options(const std::string& point, bool in_child) const {
    TerminalOptions options = PauseBefore(point, in_child);
    options.env.push_back("CHAT_PAUSE_HOLD=" + dir_);
    return options;
}

bool HeldPoint::WaitHeld() {
    if (reached_ < 0) return false;
    return WaitUntil([this] {
        char byte;
        // With no writer yet read gives 0, with an empty FIFO -1; both poll on.
        return read(reached_, &byte, 1) == 1;
    });
}

bool HeldPoint::Release() {
    int fd = -1;
    // ENXIO until the program has opened its end.
    WaitUntil([&] {
        // Success means that a reader has the FIFO open; an error other than ENXIO ends the wait
        // early.
        fd = open((dir_ + "/release").c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0 || errno != ENXIO;
    });
    if (fd < 0) return false;
    // The close gives the held thread end of file, which ends its read loop.
    close(fd);
    return true;
}
