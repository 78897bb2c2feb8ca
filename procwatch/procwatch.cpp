#include "procwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <csignal>
#include <cstring>
#include <string_view>

namespace {

// Builds a path in pieces, without formatted output (which is not
// async-signal-safe); fits stays false once a piece did not fit. The text is
// terminated after every piece, and is not read past that.
struct PathBuilder {
    char text[64];
    std::size_t at;
    bool fits;
};

void Append(PathBuilder& path, std::string_view piece) {
    if (!path.fits || path.at + piece.size() >= sizeof path.text) {
        path.fits = false;
        return;
    }
    std::memcpy(path.text + path.at, piece.data(), piece.size());
    path.at += piece.size();
    path.text[path.at] = '\0';
}

void Append(PathBuilder& path, pid_t pid) {
    char digits[16];
    std::size_t count = sizeof digits;
    for (unsigned value = static_cast<unsigned>(pid); count == sizeof digits || value != 0; value /= 10)
        digits[--count] = static_cast<char>('0' + value % 10);
    Append(path, std::string_view(digits + count, sizeof digits - count));
}

// "/proc/PID" of pid, to go on with.
PathBuilder ProcPath(pid_t pid) {
    PathBuilder path;
    path.at = 0;
    path.fits = true;
    Append(path, "/proc/");
    Append(path, pid);
    return path;
}

// What the entry of path (of pid) holds now, opened for this one read: the
// count read, or -1.
ssize_t ReadOnce(const PathBuilder& path, pid_t pid, char* text, std::size_t size) {
    if (!path.fits) return -1;
    ProcEntry entry{pid, open(path.text, O_RDONLY | O_CLOEXEC)};
    const ssize_t got = ProcRead(entry, text, size);
    ProcClose(entry);
    return got;
}

}  // namespace

bool ProcReopen(ProcEntry& entry, pid_t pid, const char* name) {
    ProcClose(entry);
    entry.pid = pid;
    if (pid <= 0) return false;
    PathBuilder path = ProcPath(pid);
    Append(path, "/");
    Append(path, name);
    if (!path.fits) return false;
    entry.fd = open(path.text, O_RDONLY | O_CLOEXEC);
    return entry.fd >= 0;
}

void ProcClose(ProcEntry& entry) {
    if (entry.fd >= 0) close(entry.fd);
    entry = PROC_ENTRY_CLOSED;
}

ssize_t ProcReadClosed(const ProcEntry& entry) {
    // Gone when no process has the pid any more.
    errno = entry.pid > 0 && kill(entry.pid, 0) == -1 && errno == ESRCH ? ESRCH : EBADF;
    return -1;
}

pid_t ProcFirstChild(pid_t pid) {
    if (pid <= 0) return -1;
    PathBuilder path = ProcPath(pid);
    Append(path, "/task/");
    Append(path, pid);
    Append(path, "/children");
    char text[64];
    const ssize_t got = ReadOnce(path, pid, text, sizeof text);
    if (got < 0) return -1;
    pid_t child = 0;
    for (ssize_t at = 0; at < got && text[at] >= '0' && text[at] <= '9'; ++at) child = child * 10 + (text[at] - '0');
    return child;
}

ProcSeen ProcStateOf(pid_t pid) {
    ProcEntry stat = PROC_ENTRY_CLOSED;
    ProcReopen(stat, pid, "stat");
    const ProcSeen seen = ProcState(stat);
    ProcClose(stat);
    return seen;
}

bool ProcGone(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) == -1) return errno == ESRCH || errno == EPERM;
    return ProcStateOf(pid) == PROC_GONE;
}

namespace {

// The mask of the line "KEY:\t" and sixteen hex digits of a status text;
// false when it has none.
bool StatusMask(const char* text, std::size_t size, std::string_view key, unsigned long long& mask) {
    std::size_t at = 0;
    while (at + key.size() + 16 <= size && (text[at] != '\n' || std::memcmp(text + at, key.data(), key.size()) != 0))
        ++at;
    if (at + key.size() + 16 > size) return false;
    mask = 0;
    for (std::size_t i = at + key.size(); i < at + key.size() + 16; ++i) {
        const char digit = text[i];
        const int value = digit >= '0' && digit <= '9'   ? digit - '0'
                          : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                                         : -1;
        if (value < 0) return false;
        mask = mask << 4 | static_cast<unsigned>(value);
    }
    return true;
}

// Whether any of the keys' masks of pid's status holds sig: 1, 0, or -1 when
// the entry cannot be read.
int StatusHas(pid_t pid, int sig, std::initializer_list<std::string_view> keys) {
    if (pid <= 0 || sig < 1 || sig > 64) return -1;
    PathBuilder path = ProcPath(pid);
    Append(path, "/status");
    char text[4096];
    const ssize_t got = ReadOnce(path, pid, text, sizeof text);
    if (got <= 0) return -1;
    for (const std::string_view key : keys) {
        unsigned long long mask;  // bit n - 1 is signal n
        if (!StatusMask(text, static_cast<std::size_t>(got), key, mask)) return -1;
        if ((mask >> (sig - 1) & 1) != 0) return 1;
    }
    return 0;
}

}  // namespace

int ProcBlocks(pid_t pid, int sig) {
    return StatusHas(pid, sig, {"\nSigBlk:\t"});
}

int ProcPending(pid_t pid, int sig) {
    return StatusHas(pid, sig, {"\nSigPnd:\t", "\nShdPnd:\t"});
}
