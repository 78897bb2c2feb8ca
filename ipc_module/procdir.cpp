#include "procdir.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "field.h"
#include "ipc_msq.h"

namespace {

// One attachment of a segment, detached when it leaves scope, so that every
// path out of an operation detaches. dir is null when the attach failed.
struct Attachment {
    ProcessDir* dir;

    explicit Attachment(int shm_id) : dir(nullptr) {
        if (shm_id < 0) return;
        void* address = shmat(shm_id, nullptr, 0);
        if (address != reinterpret_cast<void*>(-1)) dir = static_cast<ProcessDir*>(address);
    }
    ~Attachment() {
        if (dir != nullptr) shmdt(dir);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
};

// A user id as a slot would store it: cut to USER_ID_MAX characters.
std::string_view StoredName(const char* proc_name) {
    return std::string_view(proc_name, strnlen(proc_name, USER_ID_MAX));
}

bool Holds(const ProcessInfo& slot, std::string_view name) {
    return FieldView(slot.p_name) == name;
}

// A pid field of the segment, read and changed atomically: other processes
// write it at the same time.
std::atomic_ref<std::int32_t> Shared(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field);
}

// Whether pid names no process at all. Only for pid > 0: kill(0, ...) would
// reach the caller's process group, kill(-1, ...) every process.
bool IsGone(std::int32_t pid) {
    return kill(pid, 0) == -1 && errno == ESRCH;
}

// Frees slot if its process is gone: the name is cleared first, and only
// while p_id still holds the dead pid; then p_id goes from the dead pid to -1
// in one step. A client that took the slot meanwhile wrote its own p_id, and
// the swap leaves it. true: freed.
bool FreeIfGone(ProcessInfo& slot) {
    const std::int32_t pid = Shared(slot.p_id).load();
    if (pid <= 0 || !IsGone(pid)) return false;
    if (Shared(slot.p_id).load() != pid) return false;
    for (char& byte : slot.p_name) std::atomic_ref<char>(byte).store('\0', std::memory_order_relaxed);
    std::int32_t expected = pid;
    // Sequentially consistent: the cleared name is seen before the free p_id.
    return Shared(slot.p_id).compare_exchange_strong(expected, -1);
}

}  // namespace

ProcessInfo ProcessInfoFactory(int pid, const char* proc_name) {
    ProcessInfo info{};
    info.p_id = pid;
    CopyField(info.p_name, StoredName(proc_name));
    return info;
}

int ShmIsExist() {
    return GetShmID() >= 0 ? 1 : 0;
}

int ShmIsOwn() {
    const int shm_id = GetShmID();
    if (shm_id < 0) return -1;
    shmid_ds info{};
    if (shmctl(shm_id, IPC_STAT, &info) != 0) return errno == EACCES ? 0 : -1;
    const uid_t user = geteuid();
    return info.shm_perm.uid == user && info.shm_perm.cuid == user ? 1 : 0;
}

int GetShmID() {
    // IPC_EXCL without IPC_CREAT is a plain lookup: it never creates.
    const int shm_id = shmget(SHM_KEY, SHM_SIZE, IPC_EXCL);
    return shm_id < 0 ? -1 : shm_id;
}

int ShmInit(int server_pid) {
    if (ShmIsExist()) return -1;
    const int shm_id = shmget(SHM_KEY, SHM_SIZE, IPC_CREAT | SHM_MODE);
    if (shm_id < 0) return -1;
    Attachment segment(shm_id);
    if (segment.dir == nullptr) {
        // Do not leave a zero-filled segment behind: it would read as a
        // directory with both slots taken.
        shmctl(shm_id, IPC_RMID, nullptr);
        return -1;
    }
    std::memset(segment.dir, 0, SHM_SIZE);
    ProcessDir record{};
    record.server_pid = server_pid;
    record.msq_id = MsqCreate();
    record.proc1 = ProcessInfoFactory(-1, "");
    record.proc2 = ProcessInfoFactory(-1, "");
    std::memcpy(segment.dir, &record, sizeof record);
    return shm_id;
}

int ShmDrop() {
    if (!ShmIsExist()) return 0;
    return shmctl(GetShmID(), IPC_RMID, nullptr) == 0 ? 1 : 0;
}

int SelectMsqId() {
    if (!ShmIsExist()) return -1;
    Attachment segment(GetShmID());
    if (segment.dir == nullptr) return -1;
    return segment.dir->msq_id;
}

int InsertProcessStatus(int pid, const char* proc_name) {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    const std::string_view name = StoredName(proc_name);
    if (Holds(dir->proc1, name) || Holds(dir->proc2, name)) return 0;
    if (dir->proc1.p_id == -1) {
        dir->proc1 = ProcessInfoFactory(pid, proc_name);
    } else if (dir->proc2.p_id == -1) {
        dir->proc2 = ProcessInfoFactory(pid, proc_name);
    } else {
        return -1;
    }
    return 1;
}

int FreeDeadSlots() {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    int freed = 0;
    if (FreeIfGone(dir->proc1)) ++freed;
    if (FreeIfGone(dir->proc2)) ++freed;
    return freed;
}

int RemoveProcessStatus(int pid) {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    if (dir->proc1.p_id == pid) {
        dir->proc1 = ProcessInfoFactory(-1, "");
    } else if (dir->proc2.p_id == pid) {
        dir->proc2 = ProcessInfoFactory(-1, "");
    } else {
        return -1;
    }
    return 1;
}

int SelectProcessPID(const char* proc_name) {
    if (!ShmIsExist()) return -1;
    Attachment segment(GetShmID());
    const ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    if (std::string_view(proc_name) == "server") return dir->server_pid;
    const std::string_view name = StoredName(proc_name);
    if (Holds(dir->proc1, name)) return dir->proc1.p_id;
    if (Holds(dir->proc2, name)) return dir->proc2.p_id;
    return -1;
}

int SelectSlotPID(std::string_view name) {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    if (Holds(dir->proc1, name)) return Shared(dir->proc1.p_id).load();
    if (Holds(dir->proc2, name)) return Shared(dir->proc2.p_id).load();
    return -1;
}

int ShmSetServer(int seen_pid, int server_pid) {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    std::int32_t expected = seen_pid;
    return Shared(dir->server_pid).compare_exchange_strong(expected, server_pid) ? 1 : 0;
}

UserName SelectOtherSender(const char* own_name) {
    UserName other;
    CopyField(other.name, "UNKNOWN");
    Attachment segment(GetShmID());
    const ProcessDir* dir = segment.dir;
    if (dir == nullptr) return other;
    const std::string_view name = StoredName(own_name);
    // The copy is made before the segment is detached.
    if (Holds(dir->proc1, name)) std::memcpy(other.name, dir->proc2.p_name, sizeof other.name);
    else if (Holds(dir->proc2, name)) std::memcpy(other.name, dir->proc1.p_name, sizeof other.name);
    return other;
}

void PrintProcessStatus() {
    if (!ShmIsExist()) {
        std::puts("There are no running processes.");
        return;
    }
    Attachment segment(GetShmID());
    const ProcessDir* dir = segment.dir;
    if (dir == nullptr) return;
    std::printf("chatting server process pid = \"%d\" is running.\n", dir->server_pid);
    if (dir->proc1.p_id != -1)
        std::printf("chatting client process 1 pid = \"%d\" is running.\n", dir->proc1.p_id);
    if (dir->proc2.p_id != -1)
        std::printf("chatting client process 2 pid = \"%d\" is running.\n", dir->proc2.p_id);
}

int SelectChat(ChatView& view) {
    Attachment segment(GetShmID());
    const ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    view.server_pid = dir->server_pid;
    view.msq_id = dir->msq_id;
    view.slot_pid[0] = dir->proc1.p_id;
    view.slot_pid[1] = dir->proc2.p_id;
    return 1;
}
