#include "daily/report_file.h"

#include "platform/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Refusal(const std::string& path, const std::string& why) {
    return "--report '" + platform::PrintableArgument(path) + "': " + why;
}

} // namespace

std::variant<ReportTarget, std::string> OpenReportTarget(const std::string& path) {
    if (path == "-")
        return ReportTarget{STDOUT_FILENO, false, "standard output"};
    // Looked at first, so that a FIFO is never opened (which would wait for a reader) and a
    // device is never emptied.
    struct stat status {};
    bool made = false;
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return Refusal(path, S_ISDIR(status.st_mode) ? "is a folder, not a file"
                                                         : "is not a regular file (a FIFO, a "
                                                           "device or a socket)");
    } else if (errno != ENOENT) {
        return Refusal(path, std::strerror(errno));
    } else {
        made = true;
    }
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Refusal(path, "its folder does not exist");
        return Refusal(path, std::strerror(error));
    }
    // A FIFO put there since the look: refused all the same.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Refusal(path, "is not a regular file (a FIFO, a device or a socket)");
    }
    // It names patients' cards: a new file is 0640 whatever the umask.
    if (made)
        (void)::fchmod(fd, 0640);
    return ReportTarget{fd, true, path};
}
