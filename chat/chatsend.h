// Sending a chat record: three copies, each to the queue id that the directory
// names at that moment.
#pragma once

#include <cstdint>

// Fills one ChatMsg (msgtype type, status status, reserved zero, sender and
// text copied bounded into their fields and zero past their text, every byte
// written once) and sends it three times, one copy right
// after the other, each after a fresh SelectMsqId and without waiting for
// room. Every result is ignored: a copy that cannot go is lost.
// Async-signal-safe: it runs inside the client's shutdown handler.
void SendMsg(std::int32_t type, const char* sender, const char* text, std::int32_t status);
