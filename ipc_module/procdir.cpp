#include "procdir.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "field.h"
#include "ipc_msq.h"
#include "pause_point.h"
#include "procwatch.h"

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

// A pid or queue-id field of the segment, read and changed atomically: other
// processes write it at the same time.
std::atomic_ref<std::int32_t> Shared(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field);
}

// A slot's name, published so that a reader sees it whole or not at all:
// bytes 1 to 10 first, byte 0 last with release order (docs/design.md, The
// directory and its slots).
void StoreName(ProcessInfo& slot, std::string_view name) {
    for (std::size_t i = 1; i < sizeof slot.p_name; ++i)
        std::atomic_ref<char>(slot.p_name[i]).store(i < name.size() ? name[i] : '\0', std::memory_order_release);
    PausePoint("name-half-written");
    std::atomic_ref<char>(slot.p_name[0]).store(name.empty() ? '\0' : name[0], std::memory_order_release);
}

// Clears a slot's name: byte 0 first, so that no reader sees a prefix, then
// the rest.
void ClearName(ProcessInfo& slot) {
    std::atomic_ref<char>(slot.p_name[0]).store('\0', std::memory_order_seq_cst);
    PausePoint("name-half-cleared");
    for (std::size_t i = 1; i < sizeof slot.p_name; ++i)
        std::atomic_ref<char>(slot.p_name[i]).store('\0', std::memory_order_release);
}

// One read of a slot's name, byte 0 first, each byte with acquire order.
static_assert(sizeof(UserName::name) == sizeof(ProcessInfo::p_name));
UserName LoadNameOnce(ProcessInfo& slot) {
    UserName copy;
    for (std::size_t i = 0; i < sizeof copy.name; ++i)
        copy.name[i] = std::atomic_ref<char>(slot.p_name[i]).load(std::memory_order_acquire);
    return copy;
}

// A copy of a slot's name as it was at one moment: read until two reads in a
// row agree, so that a name being written or cleared is never read in part.
UserName LoadName(ProcessInfo& slot) {
    UserName copy = LoadNameOnce(slot);
    for (;;) {
        const UserName again = LoadNameOnce(slot);
        if (std::memcmp(copy.name, again.name, sizeof copy.name) == 0) return copy;
        copy = again;
    }
}

// Whether slot names name, read within its field.
bool Holds(ProcessInfo& slot, std::string_view name) {
    return FieldView(LoadName(slot).name) == name;
}

// The freer whose mark (FreerMark) a p_id below -1 is.
pid_t FreerOf(std::int32_t mark) {
    return -1 - mark;
}

// How often a holder looks again, 1 ms apart, for a slot that a freer took
// from it by mistake: a second in all, counted in tries.
constexpr int MARK_WAIT_TRIES = 1000;

// Whether seen is the mark of a freer that runs, other than own_mark.
bool LiveFreersMark(std::int32_t seen, std::int32_t own_mark) {
    return seen < -1 && seen != own_mark && !ProcGone(FreerOf(seen));
}

// Swaps slot's p_id from held, the value that this process holds there, to
// next: false when the slot is not held as held. A freer may have taken a
// live client's slot for gone, the pid handed out again (docs/design.md, The
// directory and its slots); it gives it back after its second look, so its
// mark is waited for.
bool SwapHeld(ProcessInfo& slot, std::int32_t held, std::int32_t next) {
    for (int tries = 0;; ++tries) {
        std::int32_t expected = held;
        if (Shared(slot.p_id).compare_exchange_strong(expected, next)) return true;
        if (!LiveFreersMark(expected, held) || tries == MARK_WAIT_TRIES) return false;
        PausePoint("mark-awaited");
        usleep(1000);
    }
}

// Frees a slot that the caller holds by mark, its own: the name first, then
// p_id, so that a client that claims the slot next never has its name
// cleared. Only the mark's holder clears the name.
void FreeMarked(ProcessInfo& slot, std::int32_t mark) {
    ClearName(slot);
    PausePoint("slot-free");
    SwapHeld(slot, mark, -1);
}

// Frees the slot that the client pid holds: its pid swapped for its own mark,
// then freed as a freer frees. false when the slot is not pid's.
bool FreeOwnSlot(ProcessInfo& slot, std::int32_t pid) {
    if (!SwapHeld(slot, pid, FreerMark(pid))) return false;
    PausePoint("slot-own-marked");
    FreeMarked(slot, FreerMark(pid));
    return true;
}

// The process whose liveness a slot's p_id stands for: the client, or the
// freer of a mark.
pid_t OwnerOf(std::int32_t seen) {
    return seen > 0 ? seen : FreerOf(seen);
}

// Frees slot if its process, or the freer that marked it, is gone; true: freed.
// The swap to this process's mark admits one freer; a second look gives a pid
// alive again its slot back, by a swap from the mark (docs/design.md, The
// directory and its slots).
bool FreeIfGone(ProcessInfo& slot) {
    const std::int32_t seen = Shared(slot.p_id).load();
    if (seen == -1 || seen == 0) return false;  // free, or a directory still being made
    if (!ProcGone(OwnerOf(seen))) return false;
    PausePoint("slot-gone-seen");
    const std::int32_t mark = FreerMark(getpid());
    std::int32_t expected = seen;
    if (!Shared(slot.p_id).compare_exchange_strong(expected, mark)) return false;
    PausePoint("slot-marked");
    if (!ProcGone(OwnerOf(seen))) {
        SwapHeld(slot, mark, seen);
        return false;
    }
    FreeMarked(slot, mark);
    return true;
}

// Whether slot holds a process that runs: a client, or a freer at work.
bool HoldsLive(ProcessInfo& slot) {
    const std::int32_t seen = Shared(slot.p_id).load();
    return seen != -1 && seen != 0 && !ProcGone(OwnerOf(seen));
}

// Whether the directory names a server that runs.
bool ServesLive(ProcessDir& dir) {
    const std::int32_t server = Shared(dir.server_pid).load();
    return server > 0 && !ProcGone(server);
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
    return ShmIsOwnIn(GetShmID());
}

int ShmIsOwnIn(int shm_id) {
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
    // Exclusive: of two servers that start together, one makes the directory.
    const int shm_id = shmget(SHM_KEY, SHM_SIZE, IPC_CREAT | IPC_EXCL | SHM_MODE);
    if (shm_id < 0) return -1;
    Attachment segment(shm_id);
    if (segment.dir == nullptr) {
        // Do not leave a zero-filled segment behind: it would read as a
        // directory with both slots taken.
        shmctl(shm_id, IPC_RMID, nullptr);
        return -1;
    }
    // The new segment is zero-filled (server_pid 0: being made). Its fields go
    // in one by one, as others may read them now; server_pid last, so that a
    // directory that names its server is whole.
    ProcessDir* dir = segment.dir;
    Shared(dir->msq_id).store(MsqCreate());
    // p_id 0 is the maker's until it frees the slot.
    for (ProcessInfo* slot : {&dir->proc1, &dir->proc2}) {
        StoreName(*slot, "");
        std::int32_t made = 0;
        Shared(slot->p_id).compare_exchange_strong(made, -1);
    }
    PausePoint("directory-filled");
    Shared(dir->server_pid).store(server_pid);
    return shm_id;
}

int ShmCreatorPID(int shm_id) {
    if (shm_id < 0) return -1;
    shmid_ds info{};
    if (shmctl(shm_id, IPC_STAT, &info) != 0) return -1;
    return info.shm_cpid;
}

int ShmDropId(int shm_id) {
    return shm_id >= 0 && shmctl(shm_id, IPC_RMID, nullptr) == 0 ? 1 : 0;
}

int ShmDrop() {
    if (!ShmIsExist()) return 0;
    return shmctl(GetShmID(), IPC_RMID, nullptr) == 0 ? 1 : 0;
}

int SelectMsqId() {
    if (!ShmIsExist()) return -1;
    Attachment segment(GetShmID());
    if (segment.dir == nullptr) return -1;
    return Shared(segment.dir->msq_id).load();
}

int SelectMsqIdIn(int shm_id) {
    Attachment segment(shm_id);
    if (segment.dir == nullptr) return -1;
    return Shared(segment.dir->msq_id).load();
}

namespace {

// ClaimSlot's result where the claim was given back to a client with the same
// name that named its slot at the same moment: tried again after a short delay.
constexpr int GAVE_WAY = -3;

// InsertProcessStatus, with -2 for a directory that names no server that runs,
// or no longer the one seen first, and GAVE_WAY.
int ClaimSlot(int pid, const char* proc_name) {
    const int shm_id = GetShmID();
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    // Only into a chat that names a server that runs: a directory still being
    // made (server_pid 0) or left by its server is no chat to join.
    const std::int32_t server = Shared(dir->server_pid).load();
    if (server <= 0 || ProcGone(server)) return -2;
    PausePoint("server-seen-live");
    const std::string_view name = StoredName(proc_name);
    if (Holds(dir->proc1, name) || Holds(dir->proc2, name)) return 0;
    ProcessInfo* const slots[] = {&dir->proc1, &dir->proc2};
    for (int i = 0; i < 2; ++i) {
        // A slot is taken by its p_id, named or not yet; a free one is looked
        // at first, then claimed by the swap, which fails if another came.
        if (Shared(slots[i]->p_id).load() != -1) continue;
        PausePoint("slot-seen-free");
        std::int32_t expected = -1;
        if (!Shared(slots[i]->p_id).compare_exchange_strong(expected, pid)) continue;
        PausePoint("slot-claimed");
        StoreName(*slots[i], name);
        // Of two clients that name the two slots alike at the same moment,
        // at least one sees the other's name after this fence, and gives up.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        PausePoint("slot-named");
        if (Holds(*slots[1 - i], name)) {
            PausePoint("duplicate-seen");
            FreeOwnSlot(*slots[i], pid);
            return GAVE_WAY;
        }
        // The directory may have been removed meanwhile (the server's end),
        // its start undone (server_pid 0 again), or its server changed or
        // gone (a takeover read the slots with this claim in them): then the
        // claim is given back (docs/design.md, The directory and its slots).
        if (GetShmID() != shm_id || Shared(dir->server_pid).load() != server || !ServesLive(*dir)) {
            FreeOwnSlot(*slots[i], pid);
            return -2;
        }
        return 1;
    }
    return -1;
}

}  // namespace

int InsertProcessStatus(int pid, const char* proc_name) {
    const int claimed = ClaimSlot(pid, proc_name);
    if (claimed == GAVE_WAY) return 0;
    return claimed == -2 ? -1 : claimed;
}

int RegisterClient(int pid, const char* proc_name, int wait_ms) {
    // Slots whose process has gone (killed without its goodbye) are freed first.
    FreeDeadSlots();
    int registered = ClaimSlot(pid, proc_name);
    // A chat still being made, or taken over, may be served in a moment: tried
    // again every 5 ms. A claim given way to a namesake is tried again after
    // 1 to 5 ms, drawn per process, so that of two at once one goes first.
    // Counted in tries, not time: a client held meanwhile still tries them all.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned seed = static_cast<unsigned>(pid) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec);
    for (int waited = 0; (registered == -2 || registered == GAVE_WAY) && waited < wait_ms;) {
        int delay_us = 5000;
        if (registered == GAVE_WAY) {
            delay_us = 1000 + rand_r(&seed) % 4000;
        } else {
            PausePoint("server-awaited");
        }
        usleep(delay_us);
        waited += (delay_us + 999) / 1000;
        FreeDeadSlots();
        registered = ClaimSlot(pid, proc_name);
    }
    return registered == GAVE_WAY ? 0 : registered;
}

int ShmLiveClients(int shm_id) {
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    return (HoldsLive(dir->proc1) ? 1 : 0) + (HoldsLive(dir->proc2) ? 1 : 0);
}

int FreeDeadSlots() {
    return FreeDeadSlotsIn(GetShmID());
}

int FreeDeadSlotsIn(int shm_id) {
    Attachment segment(shm_id);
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
    // Where neither slot holds pid and a freer that runs holds a mark, it may
    // have taken pid's slot by mistake and give it back: looked at again.
    for (int tries = 0;; ++tries) {
        bool awaited = false;
        for (ProcessInfo* slot : {&dir->proc1, &dir->proc2}) {
            const std::int32_t seen = Shared(slot->p_id).load();
            if (seen == pid && FreeOwnSlot(*slot, pid)) return 1;
            if (LiveFreersMark(seen, FreerMark(pid))) awaited = true;
        }
        if (!awaited || tries == MARK_WAIT_TRIES) return -1;
        PausePoint("mark-awaited");
        usleep(1000);
    }
}

int SelectProcessPID(const char* proc_name) {
    if (!ShmIsExist()) return -1;
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    if (std::string_view(proc_name) == "server") return Shared(dir->server_pid).load();
    const std::string_view name = StoredName(proc_name);
    if (Holds(dir->proc1, name)) return Shared(dir->proc1.p_id).load();
    if (Holds(dir->proc2, name)) return Shared(dir->proc2.p_id).load();
    return -1;
}

int SelectSlots(ClientSlots& slots) {
    return SelectSlotsIn(GetShmID(), slots);
}

int SelectSlotsIn(int shm_id, ClientSlots& slots) {
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    ProcessInfo* const held[] = {&dir->proc1, &dir->proc2};
    for (int i = 0; i < 2; ++i) {
        slots.pid[i] = Shared(held[i]->p_id).load();
        slots.name[i] = LoadName(*held[i]);
    }
    return 1;
}

int ShmServerPID(int shm_id) {
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    return Shared(dir->server_pid).load();
}

int ShmSetServerIn(int shm_id, int seen_pid, int server_pid) {
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    std::int32_t expected = seen_pid;
    return Shared(dir->server_pid).compare_exchange_strong(expected, server_pid) ? 1 : 0;
}

int ShmSetQueueIn(int shm_id, int seen_msq_id, int msq_id) {
    Attachment segment(shm_id);
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    std::int32_t expected = seen_msq_id;
    return Shared(dir->msq_id).compare_exchange_strong(expected, msq_id) ? 1 : 0;
}

UserName SelectOtherSender(const char* own_name) {
    UserName other;
    CopyField(other.name, "UNKNOWN");
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return other;
    const std::string_view name = StoredName(own_name);
    if (Holds(dir->proc1, name)) other = LoadName(dir->proc2);
    else if (Holds(dir->proc2, name)) other = LoadName(dir->proc1);
    return other;
}

void PrintProcessStatus() {
    if (!ShmIsExist()) {
        std::puts("There are no running processes.");
        return;
    }
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return;
    const std::int32_t pids[] = {Shared(dir->server_pid).load(), Shared(dir->proc1.p_id).load(),
                                 Shared(dir->proc2.p_id).load()};
    std::printf("chatting server process pid = \"%d\" is running.\n", pids[0]);
    if (pids[1] != -1) std::printf("chatting client process 1 pid = \"%d\" is running.\n", pids[1]);
    if (pids[2] != -1) std::printf("chatting client process 2 pid = \"%d\" is running.\n", pids[2]);
}

int SelectChat(ChatView& view) {
    Attachment segment(GetShmID());
    ProcessDir* dir = segment.dir;
    if (dir == nullptr) return -1;
    view.server_pid = Shared(dir->server_pid).load();
    view.msq_id = Shared(dir->msq_id).load();
    view.slot_pid[0] = Shared(dir->proc1.p_id).load();
    view.slot_pid[1] = Shared(dir->proc2.p_id).load();
    return 1;
}
