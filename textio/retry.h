// A system call that a signal interrupted, made again: the one retry loop of
// the programs and their tests for calls that fail with -1 and errno EINTR
// (clock_nanosleep, which returns its error number, sleeps to an absolute
// deadline in its own loop).
#pragma once

#include <cerrno>

// Calls call() until it returns something other than -1 with errno EINTR (a
// signal handler ran while it waited), and returns that. Async-signal-safe
// when call() is: it adds only the loop.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}
