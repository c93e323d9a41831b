#include "platform/termination.h"

#include <csignal>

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

} // namespace platform
