#include "platform/secret_memory.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace platform {

__attribute__((noinline)) void WipeStackBelow() noexcept {
    // Not inlined, so that this buffer lies where the callee frames of the caller lay.
    unsigned char below[kWipedStackBytes];
    explicit_bzero(below, sizeof below);
    // Keeps the buffer from being dropped as unused.
    asm volatile("" : : "r"(below) : "memory");
}

void WipeEnvironmentVariable(const char* name) noexcept {
    char* value = std::getenv(name);
    if (value == nullptr)
        return;
    // The bytes live in the environment block itself: unsetenv only forgets where they are.
    explicit_bzero(value, std::strlen(value));
    unsetenv(name);
}

void WipeSecret(std::string& secret) noexcept {
    // explicit_bzero is the C library's store that is never optimised away.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

void AssignSecret(std::string& secret, std::string_view value) {
    WipeSecret(secret);
    secret.reserve(value.size());
    secret.assign(value);
}

void ForbidCoreDumps() noexcept {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Not dumpable stops the kernel from making any core, but an exec undoes it; the limit
    // is inherited by every program started from here on as well.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

NoCoreDumps::NoCoreDumps() noexcept : previous_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

NoCoreDumps::~NoCoreDumps() {
    if (previous_ > 0)
        prctl(PR_SET_DUMPABLE, previous_, 0, 0, 0);
}

} // namespace platform
