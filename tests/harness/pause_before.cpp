// Preloaded (LD_PRELOAD) into a program under test: stops it with SIGSTOP right before one
// chosen call of a System V IPC function or at one of its named pause points (pause_point.h),
// so that a test acts at exactly that point and then continues it with SIGCONT.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

pid_t started_pid = -1;      // the process that the program started as
bool in_child = false;       // pause in a child of the started process instead
char pause_name[32] = "";    // the function or point to pause before; empty: none
int pause_at = 0;            // the number of its call to pause before
bool and_after = false;      // and before every later call too
int calls = 0;               // calls of that function so far
const char* hold_dir = nullptr;  // CHAT_PAUSE_HOLD: hold the calling thread there instead

// CHAT_PAUSE_BEFORE: "msgget" the first call of msgget, "msgctl:2" the second, "slot-claimed"
// the first pass of that point, "goodbye-pause:1+" every pass from the first on. Only the started process pauses, or with CHAT_PAUSE_IN=child
// only a child of it (a client's receiver); the count is kept in the process that pauses.
__attribute__((constructor)) void Arm() {
    started_pid = getpid();
    const char* where = std::getenv("CHAT_PAUSE_IN");
    in_child = where != nullptr && std::strcmp(where, "child") == 0;
    hold_dir = std::getenv("CHAT_PAUSE_HOLD");
    const char* choice = std::getenv("CHAT_PAUSE_BEFORE");
    if (choice == nullptr) return;
    const char* colon = std::strchr(choice, ':');
    const std::size_t length = colon != nullptr ? static_cast<std::size_t>(colon - choice) : std::strlen(choice);
    if (length == 0 || length >= sizeof pause_name) return;
    std::memcpy(pause_name, choice, length);
    pause_name[length] = '\0';
    pause_at = colon != nullptr ? std::atoi(colon + 1) : 1;
    and_after = colon != nullptr && std::strchr(colon, '+') != nullptr;
}

// Whether this process is one that pauses. A child counts from zero: the
// started process counts nothing when children pause.
bool Pauses() {
    if (!in_child) return getpid() == started_pid;
    return getpid() != started_pid && getppid() == started_pid;
}

// Holds the calling thread alone, where SIGSTOP would stop every thread and
// the SIGCONT that ends it would reach the program: it writes a byte to the
// FIFO DIR/reached, then waits until DIR/release is opened and closed.
void Hold() {
    char path[256];
    std::snprintf(path, sizeof path, "%s/reached", hold_dir);
    int fd = open(path, O_WRONLY);
    if (fd >= 0) {
        (void)!write(fd, "x", 1);
        close(fd);
    }
    std::snprintf(path, sizeof path, "%s/release", hold_dir);
    fd = open(path, O_RDONLY);
    if (fd < 0) return;
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    close(fd);
}

void Before(const char* name) {
    if (std::strcmp(name, pause_name) != 0 || !Pauses()) return;
    ++calls;
    if (calls != pause_at && !(and_after && calls > pause_at)) return;
    if (hold_dir != nullptr) {
        Hold();
    } else {
        raise(SIGSTOP);
    }
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int shmget(key_t key, size_t size, int flags) {
    static const auto next = Next<int (*)(key_t, size_t, int)>("shmget");
    Before("shmget");
    return next(key, size, flags);
}

void* shmat(int shm_id, const void* address, int flags) {
    static const auto next = Next<void* (*)(int, const void*, int)>("shmat");
    Before("shmat");
    return next(shm_id, address, flags);
}

int shmctl(int shm_id, int command, struct shmid_ds* info) {
    static const auto next = Next<int (*)(int, int, struct shmid_ds*)>("shmctl");
    Before("shmctl");
    return next(shm_id, command, info);
}

int msgget(key_t key, int flags) {
    static const auto next = Next<int (*)(key_t, int)>("msgget");
    Before("msgget");
    return next(key, flags);
}

int msgsnd(int msq_id, const void* record, size_t body_size, int flags) {
    static const auto next = Next<int (*)(int, const void*, size_t, int)>("msgsnd");
    Before("msgsnd");
    return next(msq_id, record, body_size, flags);
}

ssize_t msgrcv(int msq_id, void* record, size_t body_size, long type, int flags) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, long, int)>("msgrcv");
    Before("msgrcv");
    return next(msq_id, record, body_size, type, flags);
}

// The programs' named pause points.
void chat_pause_point(const char* name) {
    Before(name);
}

int msgctl(int msq_id, int command, struct msqid_ds* info) {
    static const auto next = Next<int (*)(int, int, struct msqid_ds*)>("msgctl");
    Before("msgctl");
    return next(msq_id, command, info);
}

}  // extern "C"
