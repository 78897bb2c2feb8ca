// Raw access to the System V objects of the current IPC namespace, beside the
// modules under test: to check byte layouts, to inject what a peer could send,
// and to make the modules' system calls fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "setup_step.h"

// Objects in the namespace: message queues plus shared-memory segments.
std::size_t CountIpcObjects();
// Removes every queue and segment of the namespace.
void RemoveAllIpcObjects();

// Shared memory by key, without IPC_CREAT: the id, or -1.
int SegmentId(key_t key);
// Creates a segment of size bytes under key (mode 0600); its id, or -1.
int MakeSegment(key_t key, std::size_t size, int mode = 0600);
std::size_t SegmentSize(int shm_id);
int SegmentMode(int shm_id);
// The System V segment attachments that pid holds (its "/SYSV" lines in /proc/PID/maps).
int AttachmentsOf(pid_t pid);
// The bytes of a segment, read through a fresh attachment.
std::vector<unsigned char> ReadSegment(int shm_id);
void WriteSegment(int shm_id, const void* bytes, std::size_t size, std::size_t offset = 0);

// Message queues by key, without IPC_CREAT: the id, or -1.
int QueueId(key_t key);
int MakeQueue(key_t key, int mode = 0600);
int QueueMode(int msq_id);
std::size_t QueueCount(int msq_id);
bool RemoveQueue(int msq_id);
// Sends a message of type mtype and the given body, without waiting.
bool SendRaw(int msq_id, long mtype, const void* body, std::size_t body_size);
// Takes the first message (any type) without waiting: its type and body, at
// most max_body bytes (a longer one is cut).
struct RawMessage {
    long mtype;
    std::vector<unsigned char> body;
};
std::optional<RawMessage> ReceiveRaw(int msq_id, std::size_t max_body = 65536);
// Takes every message now in the queue.
std::vector<RawMessage> DrainQueue(int msq_id);

// Writes a sysctl of the IPC namespace ("kernel/msgmni") and reads it back. A refused open
// or write lacks a right (root of the user namespace that owns the IPC namespace); any other
// failure, or another value read back, is a broken set-up.
Arranged SetIpcSysctl(const std::string& name, const std::string& value);
std::string GetIpcSysctl(const std::string& name);
