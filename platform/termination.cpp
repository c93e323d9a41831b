#include "platform/termination.h"

#include "platform/file_io.h"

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
    // A failed write (a closed pipe) is passed over.
    WriteAll(STDERR_FILENO, text);
}

} // namespace platform
