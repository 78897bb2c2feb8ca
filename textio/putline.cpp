#include "putline.h"

#include <unistd.h>

#include <cstring>

#include "retry.h"

void PutText(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            RetryOnEintr([&] { return write(STDOUT_FILENO, text.data() + done, text.size() - done); });
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

void PutLine(std::string_view text) {
    char line[128];
    const std::size_t n = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), n);
    line[n] = '\n';
    PutText(std::string_view(line, n + 1));
}
