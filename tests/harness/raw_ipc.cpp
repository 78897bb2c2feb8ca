/*
 * Reads and changes System V queues and segments by direct system calls, with the ids for counting
 * and bulk removal taken from /proc/sysvipc. The key functions yield an id that the other calls
 * take; no id or attachment is kept between calls.
 */
#include "raw_ipc.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The ids listed in /proc/sysvipc/FILE for the caller's namespace.
std::vector<int> ListedIds(const char* file) {
    std::ifstream in(std::string("/proc/sysvipc/") + file);
    std::string line;
    std::getline(in, line);  // the heading
    std::vector<int> ids;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key;
        int id;
        if (fields >> key >> id) ids.push_back(id);
    }
    return ids;
}

}  // namespace

std::size_t CountIpcObjects() {
    return ListedIds("msg").size() + ListedIds("shm").size();
}

void RemoveAllIpcObjects() {
    // The ids are listed in full before the first removal. A segment that is still attached is
    // only marked here and goes with its last detach.
    for (int id : ListedIds("msg")) msgctl(id, IPC_RMID, nullptr);
    for (int id : ListedIds("shm")) shmctl(id, IPC_RMID, nullptr);
}

int SegmentId(key_t key) {
    // Size 0 matches a segment of whatever size, and mode 0 asks for no access right.
    return shmget(key, 0, 0);
}

int MakeSegment(key_t key, std::size_t size, int mode) {
    // IPC_EXCL makes an existing key fail, instead of yielding an older segment with another size
    // or mode.
    return shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
}

std::size_t SegmentSize(int shm_id) {
    shmid_ds info{};
    if (shmctl(shm_id, IPC_STAT, &info) != 0) return 0;
    return info.shm_segsz;
}

int SegmentMode(int shm_id) {
    shmid_ds info{};
    if (shmctl(shm_id, IPC_STAT, &info) != 0) return -1;
    // The mode field also carries status flags above the permission bits.
    return info.shm_perm.mode & 0777;
}

int AttachmentsOf(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    int count = 0;
    // An attachment shows as a mapping named /SYSV and its key, so a segment attached twice counts
    // twice.
    while (std::getline(maps, line))
        if (line.find("/SYSV") != std::string::npos) ++count;
    return count;
}

std::vector<unsigned char> ReadSegment(int shm_id) {
    const std::size_t size = SegmentSize(shm_id);
    void* at = shmat(shm_id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return {};
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(at), static_cast<unsigned char*>(at) + size);
    shmdt(at);
    return bytes;
}

void WriteSegment(int shm_id, const void* bytes, std::size_t size, std::size_t offset) {
    void* at = shmat(shm_id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return;
    // The caller must keep offset + size within the segment.
    std::memcpy(static_cast<char*>(at) + offset, bytes, size);
    shmdt(at);
}

int QueueId(key_t key) {
    return msgget(key, 0);
}

int MakeQueue(key_t key, int mode) {
    return msgget(key, IPC_CREAT | IPC_EXCL | mode);
}

int QueueMode(int msq_id) {
    msqid_ds info{};
    if (msgctl(msq_id, IPC_STAT, &info) != 0) return -1;
    return info.msg_perm.mode & 0777;
}

std::size_t QueueCount(int msq_id) {
    msqid_ds info{};
    if (msgctl(msq_id, IPC_STAT, &info) != 0) return 0;
    return info.msg_qnum;
}

bool RemoveQueue(int msq_id) {
    return msgctl(msq_id, IPC_RMID, nullptr) == 0;
}

bool SendRaw(int msq_id, long mtype, const void* body, std::size_t body_size) {
    // msgsnd wants the type in front of the body but is told the body's size alone: with an 8-byte
    // long, a 10-byte body fills 18 bytes and 10 is passed.
    std::vector<unsigned char> message(sizeof(long) + body_size);
    std::memcpy(message.data(), &mtype, sizeof mtype);
    if (body_size > 0) std::memcpy(message.data() + sizeof(long), body, body_size);
    // A full queue gives false at once instead of blocking.
    return msgsnd(msq_id, message.data(), body_size, IPC_NOWAIT) == 0;
}

std::optional<RawMessage> ReceiveRaw(int msq_id, std::size_t max_body) {
    std::vector<unsigned char> message(sizeof(long) + max_body);
    // Without MSG_NOERROR a longer message would fail the call and stay in the queue.
    const ssize_t got = msgrcv(msq_id, message.data(), max_body, 0, IPC_NOWAIT | MSG_NOERROR);
    if (got < 0) return std::nullopt;
    RawMessage out;
    std::memcpy(&out.mtype, message.data(), sizeof(long));
    out.body.assign(message.begin() + sizeof(long), message.begin() + sizeof(long) + got);
    return out;
}

std::vector<RawMessage> DrainQueue(int msq_id) {
    // Messages come out in queue order, until the first receive that fails, as on an empty queue.
    std::vector<RawMessage> all;
    while (auto message = ReceiveRaw(msq_id)) all.push_back(std::move(*message));
    return all;
}

Arranged SetIpcSysctl(const std::string& name, const std::string& value) {
    const std::string path = "/proc/sys/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return StepFailed("open " + path + " for writing", errno, true);
    const ssize_t wrote = write(fd, value.data(), value.size());
    // Saved first, because close may overwrite errno.
    const int write_error = errno;
    close(fd);
    if (wrote < 0) return StepFailed("write \"" + value + "\" to " + path, write_error, true);
    if (wrote != static_cast<ssize_t>(value.size()))
        return StepFailure{"write \"" + value + "\" to " + path, "wrote " + std::to_string(wrote) + " bytes", false};
    const std::string now = GetIpcSysctl(name);
    // The read-back yields one word without the newline, so value must be a single word in the
    // form the kernel prints.
    if (now != value) return StepFailure{"read back " + path, "\"" + now + "\", not \"" + value + "\"", false};
    return std::nullopt;
}

std::string GetIpcSysctl(const std::string& name) {
    std::ifstream in("/proc/sys/" + name);
    std::string value;
    in >> value;
    return value;
}
