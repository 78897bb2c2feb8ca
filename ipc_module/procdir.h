// The process directory: one shared-memory segment under a fixed key naming the
// server, the chat queue and the two clients. Every operation looks it up,
// attaches, works and detaches; none prints but PrintProcessStatus.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr key_t SHM_KEY = 555556;

// The segment is one byte larger than ProcessDir; every lookup passes this size,
// so a smaller segment under the key counts as no directory.
constexpr std::size_t SHM_SIZE = 41;

// Readable and writable by the owner only (other users cannot read who chats).
constexpr int SHM_MODE = 0600;

// The longest user id: it must fit p_name with its terminating zero.
constexpr std::size_t USER_ID_MAX = 10;

// A client slot; free when p_id is -1.
struct ProcessInfo {
    std::int32_t p_id;            // the client's sender process, -1 when free
    char p_name[USER_ID_MAX + 1]; // the user id, empty when free
    char alignment;               // not part of the data
};
static_assert(sizeof(ProcessInfo) == 16);
static_assert(offsetof(ProcessInfo, p_id) == 0);
static_assert(offsetof(ProcessInfo, p_name) == 4);
static_assert(offsetof(ProcessInfo, alignment) == 15);

// The directory record, at offset 0 of the segment.
struct ProcessDir {
    std::int32_t server_pid;
    std::int32_t msq_id;  // the chat queue; -1 when creating it failed
    ProcessInfo proc1;
    ProcessInfo proc2;
};
static_assert(sizeof(ProcessDir) == 40);
static_assert(offsetof(ProcessDir, server_pid) == 0);
static_assert(offsetof(ProcessDir, msq_id) == 4);
static_assert(offsetof(ProcessDir, proc1) == 8);
static_assert(offsetof(ProcessDir, proc2) == 24);
static_assert(sizeof(ProcessDir) < SHM_SIZE);

// The pid and queue fields are changed atomically by several processes: each
// is a lock-free, aligned 32-bit word (the segment is attached page-aligned).
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::int32_t>::required_alignment == alignof(std::int32_t));
static_assert(offsetof(ProcessDir, server_pid) % alignof(std::int32_t) == 0);
static_assert((offsetof(ProcessDir, proc1) + offsetof(ProcessInfo, p_id)) % alignof(std::int32_t) == 0);
static_assert((offsetof(ProcessDir, proc2) + offsetof(ProcessInfo, p_id)) % alignof(std::int32_t) == 0);
static_assert(offsetof(ProcessDir, msq_id) % alignof(std::int32_t) == 0);
// The names are written and read a byte at a time by several processes.
static_assert(std::atomic_ref<char>::is_always_lock_free);

// A slot record with p_id = pid and p_name = proc_name, cut to USER_ID_MAX
// characters. ProcessInfoFactory(-1, "") is the free slot.
ProcessInfo ProcessInfoFactory(int pid, const char* proc_name);

// 1 when a directory segment exists under the key, else 0.
int ShmIsExist();

// 1 when the directory's owner and creator (shm_perm.uid, cuid) are this
// process's effective user; 0 when either is another account or it may not be
// read; -1 when there is no directory.
int ShmIsOwn();

// ShmIsOwn on the segment shm_id, found before (-1: it is gone).
int ShmIsOwnIn(int shm_id);

// Creates the directory and the chat queue (MsqCreate's result, -1 included,
// goes into msq_id), server_pid last: the segment id, or -1 (errno EEXIST: a
// directory exists already). (docs/design.md, The directory and its slots)
int ShmInit(int server_pid);

// The process that created the segment shm_id (shm_cpid), or -1 when it
// cannot be read. It is the directory's server while server_pid is still 0.
int ShmCreatorPID(int shm_id);

// Removes the segment shm_id, found before: 1 removed, 0 not (gone already).
int ShmDropId(int shm_id);

// Removes the directory: 1 removed, 0 there was none or the removal failed.
int ShmDrop();

// The id of the directory segment, or -1 when there is none.
int GetShmID();

// The chat queue's id as the directory holds it; -1 when there is no directory
// or it cannot be attached.
int SelectMsqId();

// SelectMsqId on the segment shm_id, found before.
int SelectMsqIdIn(int shm_id);

// Registers proc_name for pid in the first free slot: 1 registered, 0 the user
// id is in a slot already, -1 nothing claimed (no directory, attach, free slot
// or server that runs). (docs/design.md, The directory and its slots)
int InsertProcessStatus(int pid, const char* proc_name);

// A client's registration: the gone's slots freed, then InsertProcessStatus's,
// tried again every 5 ms for up to wait_ms while no server runs (or it changed
// during the claim), and after a few random ms where the claim gave way to a
// namesake at the same moment. 1, 0 or -1 as that gives them, but -2 where
// there is still no server that runs.
int RegisterClient(int pid, const char* proc_name, int wait_ms);

// How many slots of the segment shm_id hold a process that runs (a client, or
// a freer at work), or -1 when it cannot be attached.
int ShmLiveClients(int shm_id);

// Frees every slot whose process is gone (ProcGone) or whose freer is gone, and
// leaves p_id 0 (a directory being made) alone: how many it freed, or -1 (no
// directory, no attach). (docs/design.md, The directory and its slots)
int FreeDeadSlots();

// FreeDeadSlots on the segment shm_id, found before.
int FreeDeadSlotsIn(int shm_id);

// The mark that freer leaves in a slot's p_id while it frees the slot; a
// client that leaves frees its own slot, and leaves its own mark.
constexpr std::int32_t FreerMark(std::int32_t freer) {
    return -1 - freer;
}

// Frees the first slot that holds pid: pid swapped for its mark, the name
// cleared, then p_id freed. 1 freed, -1 no directory, no attach or no slot
// holds pid (a freer that took pid's slot by mistake is waited for, up to a
// second: docs/design.md, The directory and its slots).
int RemoveProcessStatus(int pid);

// The process id registered for proc_name ("server": the server's), or -1.
int SelectProcessPID(const char* proc_name);

// Records server_pid as the server of the segment shm_id, found before (never
// a directory made under the key meanwhile), in place of seen_pid, by one
// compare-and-swap: 1 recorded; 0 it names another pid (another server was
// first), left as it is; -1 it cannot be attached.
int ShmSetServerIn(int shm_id, int seen_pid, int server_pid);

// The server_pid of the segment shm_id, or -1 when it cannot be attached.
int ShmServerPID(int shm_id);

// Records msq_id as the chat queue of the segment shm_id, found before, in
// place of seen_msq_id, by one compare-and-swap: 1, 0 (it held another), or
// -1 (it cannot be attached).
int ShmSetQueueIn(int shm_id, int seen_msq_id, int msq_id);

// A user id copied out of the directory: a slot's name field as it was, to be
// read within its width (FieldView), since a stray writer may have filled it.
struct UserName {
    char name[USER_ID_MAX + 1];
};

// The user id in the slot other than own_name's (empty when that slot is free),
// or "UNKNOWN" when own_name is in no slot or the directory cannot be reached.
// The copy is the caller's: it stays readable after the segment is detached.
UserName SelectOtherSender(const char* own_name);

// Prints the server's and the registered clients' process ids.
void PrintProcessStatus();

// What a sender needs of the directory at one moment, read in one attach: the
// server, the chat queue and the process ids of both slots (-1 free).
struct ChatView {
    std::int32_t server_pid;
    std::int32_t msq_id;
    std::int32_t slot_pid[2];
};

// Both client slots as the directory holds them at one moment: each p_id
// (-1 free) and a copy of each name.
struct ClientSlots {
    std::int32_t pid[2];
    UserName name[2];
};

// Fills slots from the directory: 1, or -1 (no directory, no attach).
int SelectSlots(ClientSlots& slots);

// SelectSlots on the segment shm_id, found before.
int SelectSlotsIn(int shm_id, ClientSlots& slots);

// Fills view from the directory: 1, or -1 when there is no directory or it
// cannot be attached (view is then left as it was).
int SelectChat(ChatView& view);
