#include "daily/report_file.h"

#include "platform/command_line.h"
#include "platform/pending_file.h"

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

std::variant<AnalysisReport, std::string> OpenReportTarget(const std::string& path) {
    if (path == "-")
        return AnalysisReport(STDOUT_FILENO, "standard output");
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return Refusal(path, "is a folder, not a file");

    // Looked at first, so that a FIFO is never opened (which would wait for a reader), a
    // device is never replaced, and a link never leads the report elsewhere.
    struct stat status {};
    const bool replacing = ::lstat(path.c_str(), &status) == 0;
    if (replacing) {
        if (S_ISLNK(status.st_mode))
            return Refusal(path, "is a symbolic link: name the file itself");
        if (!S_ISREG(status.st_mode))
            return Refusal(path, S_ISDIR(status.st_mode) ? "is a folder, not a file"
                                                         : "is not a regular file (a FIFO, a "
                                                           "device or a socket)");
        // A file its owner made read-only is not replaced behind the owner's back.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return Refusal(path, std::strerror(errno));
    } else if (errno == ENOENT || errno == ENOTDIR) {
        struct stat folderStatus {};
        if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
            return Refusal(path, "its folder does not exist");
    } else {
        return Refusal(path, std::strerror(errno));
    }

    // FILE-unfinished-XXXXXX.EXT: the extension kept, so that it opens as the report would.
    const std::size_t dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0;
    const std::string stem = extension ? name.substr(0, dot) : name;
    const std::string suffix = extension ? name.substr(dot) : std::string();
    // It names patients' cards: a new file is 0640 whatever the umask.
    platform::PendingFile file;
    if (const std::string problem = file.Create(folder, stem + "-unfinished-", suffix, 0640);
        !problem.empty())
        return Refusal(path, "no file can be made beside it (" + problem + ")");
    // The file it replaces keeps its readers: its mode, and its owner and group where this
    // run may give them (root may; anybody else owns the new file, and may keep the group).
    if (replacing) {
        (void)::fchown(file.Fd(), status.st_uid, status.st_gid);
        (void)::fchown(file.Fd(), static_cast<uid_t>(-1), status.st_gid);
        (void)::fchmod(file.Fd(), status.st_mode & 0777);
    }
    return AnalysisReport(std::move(file), path, [name](platform::PendingFile& complete) {
        const int error = complete.PutInPlace(name, true);
        return error == 0 ? std::string() : std::string(std::strerror(error));
    });
}
