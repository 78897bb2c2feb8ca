// A system call that a signal interrupted, made again, for calls that fail with
// -1 and errno EINTR (not clock_nanosleep, which returns its error number).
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
