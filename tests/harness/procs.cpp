/*
 * Answers questions about a process by reading its entries under /proc anew at each call, with
 * nothing cached, so an answer may be out of date as soon as it is returned. The state letter and
 * the parent come from one parser of the stat line, on which the checks for existence, children
 * and sleep rest. The waiting functions poll such checks through WaitUntil, so a state that comes
 * and goes between two polls can be missed.
 */
#include "procs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The fields of /proc/PID/stat after the command name: state, ppid, ...
bool StatFields(pid_t pid, char& state, pid_t& ppid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name stands in parentheses and may hold spaces and parentheses itself, so only
    // the last one ends it: "12 (a) b) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> state >> ppid);
}

}  // namespace

char ProcessState(pid_t pid) {
    char state = 0;
    pid_t ppid = 0;
    return StatFields(pid, state, ppid) ? state : 0;
}

bool Exists(pid_t pid) {
    const char state = ProcessState(pid);
    // A zombie keeps its stat entry until it is reaped, so finding the entry is not enough.
    return state != 0 && state != 'Z' && state != 'X';
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long candidate = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not wholly a number, such as "self".
        if (end == entry->d_name || *end != '\0') continue;
        char state = 0;
        pid_t ppid = 0;
        // A process may end after it was listed; its stat can then not be read and it is left out.
        if (StatFields(static_cast<pid_t>(candidate), state, ppid) && ppid == pid && state != 'Z')
            children.push_back(static_cast<pid_t>(candidate));
    }
    closedir(proc);
    return children;
}

long SleepingIn(pid_t pid) {
    if (ProcessState(pid) != 'S') return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // For a running task the file holds a word instead of a number, so the extraction fails.
    if (!(in >> number)) return -1;
    // The second look drops a number read while the task was waking up.
    return ProcessState(pid) == 'S' ? number : -1;
}

pid_t WaitOtherThread(pid_t pid, Clock::duration timeout) {
    pid_t other = -1;
    WaitUntil(
        [&] {
            DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
            if (tasks == nullptr) return false;
            while (const dirent* entry = readdir(tasks)) {
                const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
                // The first thread's task id equals pid, and "." and ".." convert to 0. With
                // several other threads the last one listed is returned.
                if (tid > 0 && tid != pid) other = tid;
            }
            closedir(tasks);
            return other > 0;
        },
        timeout);
    return other;
}

bool BlockedInMsgrcv(pid_t pid) {
    // A task that is asleep ('S') inside msgrcv has put itself on the queue's
    // list of receivers before it went to sleep.
    return SleepingIn(pid) == SYS_msgrcv;
}

bool WaitBlockedInMsgrcv(pid_t pid, Clock::duration timeout) {
    return WaitUntil([pid] { return BlockedInMsgrcv(pid); }, timeout);
}

bool WaitStopped(pid_t pid, Clock::duration timeout) {
    return WaitUntil([pid] { return ProcessState(pid) == 'T'; }, timeout);
}

bool WaitGone(pid_t pid, Clock::duration timeout) {
    return WaitUntil([pid] { return !Exists(pid); }, timeout);
}

pid_t WaitOnlyChild(pid_t pid, Clock::duration timeout) {
    pid_t child = -1;
    WaitUntil(
        [&] {
            const auto children = ChildrenOf(pid);
            // No child and several children both keep the wait going.
            if (children.size() != 1) return false;
            child = children[0];
            return true;
        },
        timeout);
    return child;
}

bool StopProcess(pid_t pid) {
    // kill can return before the stop has taken effect, hence the wait.
    return kill(pid, SIGSTOP) == 0 && WaitStopped(pid);
}

bool ContinueProcess(pid_t pid) {
    return kill(pid, SIGCONT) == 0;
}

pid_t ReapedPid() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of buffers that the child inherited from the
    // test program.
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, nullptr, 0) != child) return -1;
    return child;
}

bool InputUnread(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // The process's own input opened anew. poll on a terminal whose queue is empty first
    // hands on what was typed and is still on its way (the pseudo-terminal's flip buffer).
    const int input = open((proc + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (input < 0) return false;  // none, or a hung-up terminal: nothing more to read
    struct stat st {};
    bool unread = false;
    if (fstat(input, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file always polls readable: its reader's offset against its size.
        std::ifstream info(proc + "/fdinfo/0");
        // The descriptor opened here has an offset of its own, starting at 0, so the process's
        // offset is taken from fdinfo: at pos 10 a file of 12 bytes is unread, one of 10 is not.
        std::string name;
        long long pos = 0;
        unread = info >> name >> pos && name == "pos:" && pos < st.st_size;
    } else {
        pollfd ready{input, POLLIN, 0};
        // The timeout of 0 makes this a look, not a wait. A pipe that is empty and closed by its
        // writers reports only POLLHUP, which does not count as unread.
        unread = poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
    }
    close(input);
    return unread;
}

bool WaitsForInput(pid_t pid) {
    if (InputUnread(pid)) return false;
    const long call = SleepingIn(pid);
    return call == SYS_read || call == SYS_ppoll;
}

// The colon is part of the comparison, so a name does not match a longer one that begins with it.
// The text keeps the blanks after the colon and any unit.
std::string StatusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) return line.substr(name.size() + 1);
    return {};
}

namespace {

bool InMask(pid_t pid, const char* mask, int sig) {
    const std::string field = StatusField(pid, mask);
    if (field.empty()) return false;
    const unsigned long long bits = std::stoull(field, nullptr, 16);
    // Signal 1 is bit 0 of the hexadecimal mask: for SIGINT, number 2, a mask ending in 2 shifted
    // right by 1 gives 1.
    return (bits >> (sig - 1)) & 1;
}

}  // namespace

bool Blocks(pid_t pid, int sig) {
    return InMask(pid, "SigBlk", sig);
}

bool Pending(pid_t pid, int sig) {
    // SigPnd covers the one thread, ShdPnd the whole process, where a signal sent with kill is
    // queued.
    return InMask(pid, "SigPnd", sig) || InMask(pid, "ShdPnd", sig);
}
