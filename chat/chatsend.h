// Sending a chat record: three copies, each to the queue id that the directory
// names at that moment; and the pace at which a sender sends its records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Fills one ChatMsg (msgtype type, status status, reserved zero, sender and
// text copied bounded into their fields and zero past their text, every byte
// written once) and sends it three times, one copy right
// after the other, each after a fresh SelectMsqId and without waiting for
// room. Every result is ignored: a copy that cannot go is lost.
// Async-signal-safe: it runs inside the client's shutdown handler.
void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status);

// The shortest time between two records of one sender: 5 ms.
//
// A record's three copies go one to each receive that waits when they are
// sent. The server and the writer's own receiver drop a chat line at once; the
// other user's receiver writes it to its terminal first. A record sent before
// all three wait again gives two copies to those back first. Measured on a
// virtual machine of 15 cores, from the end of a send until the other user's
// receiver waited again: 25 µs (median), 0.15 ms (99 %), but one record in a
// thousand took 2.4 to 4 ms on the idle machine, where a core that slept has
// to wake first. Lines of 2 to 10 words in a quiet chat then showed every word
// exactly once in 99.2 % of 1000 words with a gap of 1 ms, 99.9 % with 2 ms,
// and 100 % with 5 ms, idle and with every process on two loaded cores; with
// 1 ms on two cores that two `yes` kept busy a line of 6 words lost two of them
// in one try of two, with 5 ms none in 40. A word typed alone comes long
// after the one before it and never waits; a pasted line of 50 words takes
// a quarter of a second.
constexpr std::int64_t SEND_GAP_NS = 5'000'000;

// When the sender's previous record began to go out, in CLOCK_MONOTONIC
// nanoseconds. One lock-free word, read and written whole: the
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
