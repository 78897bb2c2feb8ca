// One System V message queue by a fixed key, and the record on it. Built twice:
// for the chat (IPC_MSQ_BUILD_CHAT: key 555567, ChatMsg) and for queuetalk
// (IPC_MSQ_BUILD_QUEUETALK: key 555557, MsgContent).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#if defined(IPC_MSQ_BUILD_CHAT) == defined(IPC_MSQ_BUILD_QUEUETALK)
#error "define exactly one of IPC_MSQ_BUILD_CHAT and IPC_MSQ_BUILD_QUEUETALK"
#endif

// System V messages start with a long message type; the records spell it as a
// 64-bit field.
static_assert(sizeof(long) == sizeof(std::int64_t));

// Queues are created readable and writable by their owner only: a receive needs
// only read permission, so a group- or world-readable queue would let other
// users read and consume the records.
constexpr int MSQ_MODE = 0600;

#if defined(IPC_MSQ_BUILD_CHAT)

constexpr key_t MSQ_KEY = 555567;

// The values of ChatMsg::status.
enum ChatStatus : std::int32_t {
    CHAT_DISCONNECT = -1,
    CHAT_LINE = 0,
    CHAT_ENTERED = 1,
};

// The chat record.
struct ChatMsg {
    std::int64_t msgtype;  // always 1
    std::int32_t status;   // a ChatStatus value
    char reserved[4];      // zero on the queue
    char sender[160];      // user id, or "STRANGER" in a disconnect notice
    char text[2080];       // the word, "startup" or "exit"
};
static_assert(sizeof(ChatMsg) == 2256);
static_assert(offsetof(ChatMsg, msgtype) == 0);
static_assert(offsetof(ChatMsg, status) == 8);
static_assert(offsetof(ChatMsg, reserved) == 12);
static_assert(offsetof(ChatMsg, sender) == 16);
static_assert(offsetof(ChatMsg, text) == 176);

using MsqRecord = ChatMsg;

#else  // IPC_MSQ_BUILD_QUEUETALK

constexpr key_t MSQ_KEY = 555557;

// The record of queuetalk.
struct MsgContent {
    std::int64_t msgtype;  // always 1
    std::int32_t pid;      // process id of the sending process
    char data[260];        // the word
    std::int32_t status;   // 1 a word, -1 the sender is leaving
    char padding[4];       // zero
};
static_assert(sizeof(MsgContent) == 280);
static_assert(offsetof(MsgContent, msgtype) == 0);
static_assert(offsetof(MsgContent, pid) == 8);
static_assert(offsetof(MsgContent, data) == 12);
static_assert(offsetof(MsgContent, status) == 272);
static_assert(offsetof(MsgContent, padding) == 276);

using MsqRecord = MsgContent;

#endif

// The body of a record on the queue: all of it but the message type (2248 bytes
// for ChatMsg, 272 for MsgContent). Every send and receive passes this size.
constexpr std::size_t MSQ_BODY_SIZE = sizeof(MsqRecord) - sizeof(std::int64_t);

// The id of the queue of MSQ_KEY, created when there is none; -1 on failure.
int MsqCreate();

// 1 when the queue of MSQ_KEY exists, else 0. Never creates it.
int MsqIsExist();

// The id of the queue of MSQ_KEY, or -1 when there is none. Never creates it,
// and finds a queue that this user may not open as well.
int MsqFind();

// Removes the queue of MSQ_KEY (found through MsqCreate, so a missing queue is
// created and removed): 0 removed, -1 the removal failed.
int MsqDrop();

// Sends one record to the queue of MSQ_KEY (created when there is none)
// without waiting for room: 0 sent, -1 not sent.
int MsqSend(const MsqRecord* record);

// 1 when the owner and creator (msg_perm.uid, cuid) of the queue msq_id are
// this process's effective user; 0 when either is another account or the queue
// may not be read; -1 when no queue has that id.
int MsqIsOwn(int msq_id);

// How many bytes the queue msq_id may hold (msg_qbytes, at most INT_MAX), or -1
// when it cannot be read.
int MsqBytes(int msq_id);
