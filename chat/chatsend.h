// Sending a chat record: the copies of one record, each to the queue id that
// the directory names at that moment, and when a sender sends them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "ipc_msq.h"
#include "procdir.h"
#include "procwatch.h"

// Fills one ChatMsg (reserved zero, sender and text cut to their fields, zeros
// past them) and sends it three times in a row, each copy to a fresh
// SelectMsqId, without waiting for room; every result is ignored.
void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status);

// How long a record waits at most for every receiver of the chat to wait in
// msgrcv: a stopped or missing receiver never stalls a sender for longer.
constexpr std::int64_t SEND_BOUND_NS = 50'000'000;
// The entered notice waits longer: the client's own receiver may still be
// starting.
constexpr std::int64_t ENTERED_BOUND_NS = 100'000'000;
// After a record went out at its bound, the next ones wait less, until the
// receivers are seen waiting again.
constexpr std::int64_t MISSED_BOUND_NS = 10'000'000;

// Where /proc tells nothing, records go at least this far apart: a receiver
// that took a copy was back in msgrcv within 0.15 ms for 99 % of the records
// measured, and within 4 ms for all.
constexpr std::int64_t SEND_GAP_NS = 5'000'000;

// What one client's sender keeps from one record to the next: who it is, the
// /proc entries of the processes it looks at (open from one look to the
// next), how its last record went, and its record. ChatSenderInit makes one.
struct ChatSender {
    std::int32_t own_pid;        // the sender process
    std::int32_t receiver_pid;   // its receiver process, -1 none
    ProcEntry server_wchan;      // the server of the directory
    ProcEntry receiver_wchan;    // the own receiver
    ProcEntry other_stat;        // the other client's sender, its stat
    ProcEntry other_receiver;    // the other client's receiver, its wchan (pid 0: it has none)
    std::int32_t other_pid;      // whose receiver other_receiver names; 0 none
    std::int32_t missed;         // 1: the last record went out at its bound
    std::int64_t last_sent_ns;   // when the last record went at the fixed gap (CLOCK_MONOTONIC)
    // What the sender holds from its look to its last copy: the leaving
    // signals, and the terminal's stop signals.
    sigset_t held;
    // The lengths of the sender and the text that record holds (zeros past
    // them): the next record rewrites only what differs.
    std::uint32_t sender_used;
    std::uint32_t text_used;
    ChatMsg record;
};

// SIGINT, SIGTERM and SIGHUP: the signals after which a client says goodbye
// and ends. A sender holds them from its look to its last copy, and the
// terminal's stop signals with them (ChatSender::held); the server holds them
// through its start.
sigset_t LeavingSignals();

// What a look at the chat found.
enum Look : std::int32_t {
    LOOK_READY,    // every receiver still there waits in msgrcv, the other sender does not send
    LOOK_WAIT,     // not yet
    LOOK_BLIND,    // /proc cannot tell
    LOOK_NO_CHAT,  // no directory: nothing can be received
};

// One look: reads the directory into view and counts into copies the receivers
// that take a copy now (the server, the own receiver, the other client's) but
// those seen gone; a look that stops early counts those it has not seen.
Look LookAtChat(ChatSender& sender, ChatView& view, int& copies);

// A sender for the process own_pid, whose receiver is receiver_pid (-1 none).
void ChatSenderInit(ChatSender& sender, pid_t own_pid, pid_t receiver_pid);

// Closes the /proc entries that sender holds open.
void ChatSenderClose(ChatSender& sender);

// Sends one record (msgtype 1), one copy per receiver, once a look says ready,
// else at bound_ns, or SEND_GAP_NS apart where /proc tells nothing
// (docs/design.md, The queue and its copies). No directory: nothing goes.
void SendChat(ChatSender& sender, const char* from, const char* text, std::int32_t status,
              std::int64_t bound_ns = SEND_BOUND_NS);
