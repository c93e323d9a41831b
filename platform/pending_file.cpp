// mkostemps(3) would make the file, but by path only: it cannot work relative to the folder's
// descriptor, which keeps the file and its final name in one folder whatever happens to the
// folder's name meanwhile; so the name is drawn here and the file opened with openat.

#include "platform/pending_file.h"

#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

/// Names tried before giving up: six random characters from 62 hardly ever meet twice.
constexpr int kMostTries = 100;

std::string RandomPart() {
    static constexpr char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Only the name's freshness matters (O_EXCL makes the file safe): the clock will do.
        auto seed = static_cast<unsigned long long>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<unsigned long long>(::getpid()) << 40);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string part;
    for (const unsigned char byte : bytes)
        part += kCharacters[byte % (sizeof kCharacters - 1)];
    return part;
}

std::string PathIn(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path += name;
}

/// Gives `from` the name `to` in the folder unless an entry has that name already.
int RenameWithoutReplacing(int folder, const char* from, const char* to) noexcept {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken name as well.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

} // namespace

PendingFile::~PendingFile() {
    Close();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::exchange(other.folder_, -1)),
      flushed_(other.flushed_), placed_(other.placed_), directory_(std::move(other.directory_)),
      name_(std::move(other.name_)), path_(std::move(other.path_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::exchange(other.folder_, -1);
        flushed_ = other.flushed_;
        placed_ = other.placed_;
        directory_ = std::move(other.directory_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
    }
    return *this;
}

void PendingFile::Close() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    if (folder_ >= 0)
        ::close(folder_);
    fd_ = folder_ = -1;
}

void PendingFile::Abandon() noexcept {
    Close();
}

void PendingFile::Discard() noexcept {
    const bool remove = !placed_ && folder_ >= 0 && !name_.empty();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (remove)
        ::unlinkat(folder_, name_.c_str(), 0);
    Close();
}

std::string PendingFile::Create(const std::string& directory, std::string_view prefix,
                                std::string_view suffix, mode_t mode, int folderFd) {
    Close();
    directory_ = directory;
    placed_ = flushed_ = false;
    folder_ = folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)
                            : ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return directory + ": " + std::strerror(errno);
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        name_ = std::string(prefix) + RandomPart() + std::string(suffix);
        path_ = PathIn(directory, name_);
        fd_ = CreateNewFileAt(folder_, name_, mode);
        if (fd_ >= 0)
            return {};
        if (errno != EEXIST)
            break;
    }
    const std::string problem = path_ + ": " + std::strerror(errno);
    Close();
    return problem;
}

int PendingFile::PutInPlace(std::string_view name, bool replace) noexcept {
    if (placed_)
        return 0;
    if (folder_ < 0)
        return EBADF;
    if (!flushed_) {
        // A file system may keep a failure (a full disk, a quota, a lost server) until the
        // flush: a file that is not surely whole never takes the place of the previous one.
        const bool synced = ::fsync(fd_) == 0;
        const int error = errno;
        const bool closed = ::close(fd_) == 0 || errno == EINTR;
        const int closeError = errno;
        fd_ = -1;
        if (!synced)
            return error;
        if (!closed)
            return closeError;
        flushed_ = true;
    }
    try {
        const std::string target(name);
        const int renamed =
            replace ? (::renameat(folder_, name_.c_str(), folder_, target.c_str()) == 0 ? 0 : errno)
                    : RenameWithoutReplacing(folder_, name_.c_str(), target.c_str());
        if (renamed != 0)
            return renamed;
        placed_ = true;
        name_ = target;
        path_ = PathIn(directory_, name_);
    } catch (const std::exception&) {
        return ENOMEM;
    }
    // The rename itself is durable only once the folder is on disk.
    return ::fsync(folder_) == 0 ? 0 : errno;
}

} // namespace platform
