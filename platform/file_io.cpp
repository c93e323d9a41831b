#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory, not a regular file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    return "is not a regular file";
}

std::string OpenProblem(int error) {
    switch (error) {
    case ENOENT:
        return "does not exist";
    case ELOOP:
        return "is a loop of symbolic links";
    default:
        return std::string("cannot be opened: ") + std::strerror(error);
    }
}

std::string SizeText(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string ReadRegularFile(const std::string& fileName, std::size_t limit, std::string& into) {
    into.clear();
    // O_NONBLOCK: a FIFO with no writer would block the open for ever.
    const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return OpenProblem(errno);
    std::string problem;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = NotRegular(status.st_mode);
    } else if (!ReadUpTo(fd, limit + 1, into)) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        into.clear();
    } else if (into.size() > limit) {
        problem = "is larger than " + SizeText(limit);
        into.clear();
    }
    close(fd);
    return problem;
}

bool ReadUpTo(int fd, std::size_t limit, std::string& into) {
    into.clear();
    into.reserve(limit);
    into.resize(limit);
    std::size_t got = 0;
    bool read = true;
    while (got < into.size()) {
        const ssize_t n = ::read(fd, into.data() + got, into.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            read = n == 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Shrinking keeps the buffer: nothing is copied.
    into.resize(got);
    return read;
}

bool WriteAll(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ReplaceFileDurably(const std::string& directory, const std::string& name,
                               std::string_view text, unsigned mode) {
    const std::string file = directory + "/" + name;
    const std::string temporary = file + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (fd < 0)
        return SystemError(temporary);
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        if (!written)
            errno = writeError;
        const std::string problem = SystemError(temporary);
        unlink(temporary.c_str());
        return problem;
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string problem = SystemError(file);
        unlink(temporary.c_str());
        return problem;
    }
    // The rename itself is durable only once the directory is on disk.
    const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return SystemError(directory);
    const bool synced = fsync(directoryFd) == 0;
    const std::string problem = synced ? std::string{} : SystemError(directory);
    close(directoryFd);
    return problem;
}

} // namespace platform
