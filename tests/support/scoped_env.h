#pragma once
// Changes to this test process's own surroundings, undone when the object goes: an
// environment variable, the umask, and file descriptor 2.

#include "temp_dir.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

/// Sets (or, with nullopt, removes) an environment variable and restores it when destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

/// Sets the umask and restores the former one when destroyed.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

/// Everything written to file descriptor 2 while it is alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// Ends the capture and returns the bytes.
    std::string Finish();

private:
    TempDir dir_;
    int savedFd_ = -1;
};

} // namespace testsupport
