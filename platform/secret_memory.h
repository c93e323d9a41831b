#pragma once
// Keeping a secret (the database password) short-lived in the process's memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// Overwrites the string's whole buffer (its capacity, not just its size) in a way the
/// compiler may not leave out, then empties it.
void WipeSecret(std::string& secret) noexcept;

/// Wipes what `secret` held (WipeSecret), then copies `value` into it in room reserved at
/// once, so that no step of its growth leaves a copy of either in freed memory.
void AssignSecret(std::string& secret, std::string_view value);

/// Overwrites the value of the environment variable `name` in place and removes the variable,
/// so that neither the environment nor a core file keeps it. Nothing happens when it is unset.
void WipeEnvironmentVariable(const char* name) noexcept;

/// Overwrites the stack below the caller's frame, where a call that has returned (the client
/// library's attach, which copies the connection parameters into its own locals) may have
/// left a copy of a secret. It reaches kWipedStackBytes deep.
void WipeStackBelow() noexcept;
inline constexpr std::size_t kWipedStackBytes = 256 * 1024;

/// From now until the process ends or executes another program, it makes no core file and
/// other users' tools cannot read its memory: PR_SET_DUMPABLE 0 and RLIMIT_CORE 0, soft and
/// hard. The programs call it first thing in main, before any library is loaded that could
/// crash while the environment still holds a password. A call refused is passed over (a
/// system-call filter may refuse setrlimit, where the unit's LimitCORE=0 has done it already).
void ForbidCoreDumps() noexcept;

/// While it lives, the process makes no core file (and other users' tools cannot read its
/// memory): PR_SET_DUMPABLE 0, set back to what it was when it goes. Nesting is allowed.
class NoCoreDumps {
public:
    NoCoreDumps() noexcept;
    ~NoCoreDumps();
    NoCoreDumps(const NoCoreDumps&) = delete;
    NoCoreDumps& operator=(const NoCoreDumps&) = delete;

private:
    int previous_;
};

} // namespace platform
