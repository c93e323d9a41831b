/*
 * Each constructor changes one piece of process-wide state and keeps the earlier value for the
 * destructor, so nested objects must end in reverse order.
 */
#include "scoped_env.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, because setenv may invalidate the pointer from getenv; saved_
    // stays empty for an unset variable.
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() {
    ::umask(previous_);
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    savedFd_ = dup(2);
    const int fd = open((dir_.Path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
}

std::string StderrCapture::Finish() {
    // After the first call savedFd_ is -1, so the destructor's call only rereads the file.
    if (savedFd_ >= 0) {
        std::fflush(stderr);
        dup2(savedFd_, 2);
        close(savedFd_);
        savedFd_ = -1;
    }
    return ReadFile(dir_.Path() / "stderr");
}

StderrCapture::~StderrCapture() {
    Finish();
}

} // namespace testsupport
