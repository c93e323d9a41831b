/*
 * Reads whole regular files under a size limit and writes files so that a failure comes back as a
 * value instead of an exception for the I/O error. Reading and replacing return a problem text,
 * empty on success; the descriptor-level helpers return false or -1 and leave the reason in errno.
 * That reason has to be turned into text, or saved, before any cleanup call can overwrite it.
 * Replacement writes a new file in the target's directory first and puts it under the final name
 * only once all bytes are written.
 */
#include "platform/file_io.h"

#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/random.h>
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
    // The reading open follows links (no O_NOFOLLOW), so ELOOP here means too many links, not one
    // link refused.
    case ELOOP:
        return "is a loop of symbolic links";
    default:
        return std::string("cannot be opened: ") + std::strerror(error);
    }
}

std::string SizeText(std::size_t bytes) {
    // Only whole multiples are shortened, so the limit is never rounded: 2097152 gives "2 MiB",
    // 1572864 stays "1572864 bytes".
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
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is changed meanwhile.
    if (fstat(fd, &status) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        // One byte more than allowed is requested to tell a full file from a larger one: with
        // limit 1024, a 1024-byte file passes, while a 5000-byte one yields 1025 bytes and is
        // refused.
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
            // Zero is the end of the file, a success with fewer bytes than the limit; a negative
            // count is a failure.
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
        // A write may take only part of the text; the loop continues with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int CreateNewFileAt(int folder, const std::string& name, unsigned mode) {
    // O_EXCL also refuses a link of that name, dangling or not.
    const int fd = openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return -1;
    // The umask can only have taken bits away: what its readers need is set here.
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        // Closing and unlinking may change errno, and the caller needs the reason fchmod failed.
        const int error = errno;
        close(fd);
        unlinkat(folder, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

std::string ReplaceFileDurably(const std::string& directory, const std::string& name,
                               std::string_view text, unsigned mode) {
    PendingFile file;
    if (std::string problem = file.Create(directory, name + ".new-", "", static_cast<mode_t>(mode));
        !problem.empty())
        return "cannot make a new file beside " + directory + "/" + name + ": " + problem;
    if (!WriteAll(file.Fd(), text)) {
        const std::string problem = SystemError(file.Path());
        file.Discard();
        return problem;
    }
    if (const int error = file.PutInPlace(name, true); error != 0) {
        // PutInPlace returns its error number, while SystemError reads errno.
        errno = error;
        // The new file is flushed before the rename, so a failure names the step's file.
        const std::string problem = SystemError(file.Placed() ? directory : file.Path());
        file.Discard();
        return problem;
    }
    return {};
}

} // namespace platform
