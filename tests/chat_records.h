// Chat records as a peer would put them on the chat queue, for the tests of the
// chat build.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "ipc_msq.h"
#include "procdir.h"
#include "raw_ipc.h"

inline ChatMsg MakeChat(int status, std::string_view sender, std::string_view text, long msgtype = 1) {
    ChatMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msgtype = msgtype;
    msg.status = status;
    std::memcpy(msg.sender, sender.data(), std::min(sender.size(), sizeof msg.sender));
    std::memcpy(msg.text, text.data(), std::min(text.size(), sizeof msg.text));
    return msg;
}

// Puts a record on the queue msq_id with the chat body size, without waiting.
inline bool Inject(int msq_id, const ChatMsg& msg) {
    return msgsnd(msq_id, &msg, MSQ_BODY_SIZE, IPC_NOWAIT) == 0;
}

// The body of a chat record as it goes on the queue: all of it but the message type.
inline std::vector<unsigned char> BodyOf(const ChatMsg& msg) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&msg) + sizeof msg.msgtype;
    return std::vector<unsigned char>(bytes, bytes + MSQ_BODY_SIZE);
}

// The body of a record of body_size bytes: a record of status from sender with the
// text "startup", cut or padded with 'x' to that size.
inline std::vector<unsigned char> Body(std::size_t body_size, int status, std::string_view sender) {
    const std::vector<unsigned char> whole = BodyOf(MakeChat(status, sender, "startup"));
    std::vector<unsigned char> body(body_size, 'x');
    std::memcpy(body.data(), whole.data(), std::min(body_size, whole.size()));
    return body;
}

// Puts a body of any size on the queue msq_id as a message of type mtype, without waiting.
inline bool InjectBody(int msq_id, const std::vector<unsigned char>& body, long mtype = 1) {
    return SendRaw(msq_id, mtype, body.data(), body.size());
}

inline bool SameBytes(const ChatMsg& a, const ChatMsg& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes the next record off the queue without waiting; false when there is none.
inline bool TakeChat(int msq_id, ChatMsg& msg) {
    std::memset(&msg, 0, sizeof msg);
    return msgrcv(msq_id, &msg, MSQ_BODY_SIZE, 0, IPC_NOWAIT) >= 0;
}

// Every record now in the queue, taken off without waiting.
inline std::vector<ChatMsg> TakeAll(int msq_id) {
    std::vector<ChatMsg> all;
    ChatMsg msg;
    while (TakeChat(msq_id, msg)) all.push_back(msg);
    return all;
}

// The directory record as the segment holds it now (zeros when there is none).
inline ProcessDir ReadDirectory() {
    ProcessDir dir{};
    const auto bytes = ReadSegment(SegmentId(SHM_KEY));
    if (bytes.size() >= sizeof dir) std::memcpy(&dir, bytes.data(), sizeof dir);
    return dir;
}
