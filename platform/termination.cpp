#include "platform/termination.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace platform {
namespace {

extern "C" void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void EndOnTerminationSignals() {
    std::signal(SIGINT, EndBySignal);
    std::signal(SIGTERM, EndBySignal);
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void WriteStandardError(std::string_view text) noexcept {
    // Whatever stdio holds for standard error goes first, so lines keep their order.
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace platform
