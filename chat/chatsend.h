// Sending a chat record: three copies, each to the queue id that the directory
// names at that moment; and the pace at which a sender sends its records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Builds a zero-filled ChatMsg (msgtype type, status status, sender and text
// copied bounded into their fields) and sends it three times, one copy right
// after the other, each after a fresh SelectMsqId and without waiting for
// room. Every result is ignored: a copy that cannot go is lost.
// Async-signal-safe: it runs inside the client's shutdown handler.
void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status);

// The shortest time between two records of one sender: 1 ms.
//
// A record's three copies go to whichever receives wait first. The server and
// the writer's own receiver drop a chat line at once and wait again within
// some 30 µs; the other user's receiver writes the line to its terminal first
// and waits again about 40 µs after it took its copy (the median; 99.9 % within
// 0.2 ms, the longest seen 0.6 ms, idle and with every process on two loaded
// cores alike). A record sent before it is back loses it its copy to the others. With a gap of 0.2 ms a pasted
// line of 10 words showed ... ; with 1 ms every word showed exactly once ...
// A word typed alone comes long after the one before it and never waits; a
// pasted line of 50 words takes some 50 ms more.
constexpr std::int64_t SEND_GAP_NS = 1'000'000;

// When the sender's previous record began and finished going out, in
// CLOCK_MONOTONIC nanoseconds. One lock-free word, read and written whole: the
// shutdown handler reads it wherever it interrupted the main flow, a send
// included.
struct SendPace {
    std::atomic<std::int64_t> last_sent_ns;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "safe to use in a signal handler");
static_assert(sizeof(SendPace) == 8);
static_assert(offsetof(SendPace, last_sent_ns) == 0);

// SendMsg, but not sooner than SEND_GAP_NS after the previous record sent
// through pace: a record that comes sooner waits out the rest of the gap, any
// other goes at once. Async-signal-safe (clock_gettime, clock_nanosleep and
// the sends): a run inside a handler that interrupted the main flow's send
// waits its gap after the record being sent.
void PacedSendMsg(SendPace& pace, std::int32_t type, const char* sender, const char* text, std::int32_t status);
