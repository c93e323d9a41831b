// The answers come from faccessat with the effective ids, which weighs the modes, the access
// lists and a read-only mount as an open would, and writes nothing: a probe file would leave
// a trace where a collector or a person lists the folder, and outlive a check killed midway.

#include "platform/path_access.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

/// The folders above `path`, from the first down: "/", "/srv", "/srv/x" for "/srv/x/r"; a
/// relative name starts from ".".
std::vector<std::string> FoldersAbove(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    std::vector<std::string> folders{name.starts_with('/') ? "/" : "."};
    for (std::size_t at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1))
        if (name[at - 1] != '/')
            folders.push_back(name.substr(0, at));
    return folders;
}

/// The folder's status, or the phrase for a path that is no folder; empty when it is one.
std::string NoFolder(const std::string& folder, struct stat& status) {
    if (::stat(folder.c_str(), &status) != 0)
        return errno == ENOENT ? folder + " does not exist" : folder + ": " + Reason(errno);
    if (!S_ISDIR(status.st_mode))
        return folder + " is not a folder";
    return {};
}

/// "" when the running user may do `what` (X_OK, W_OK, R_OK) in the folder, else the phrase.
std::string Refused(const std::string& folder, int what, const char* refusal) {
    if (::faccessat(AT_FDCWD, folder.c_str(), what, AT_EACCESS) == 0)
        return {};
    return folder + " " + refusal + " (" + Reason(errno) + ")";
}

std::string ModeShown(const struct stat& status) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return mode;
}

} // namespace

std::string RunningUserName() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string ParentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return std::filesystem::path(path).parent_path().string();
}

std::string WayBlocked(const std::string& path) {
    for (const std::string& folder : FoldersAbove(path)) {
        struct stat status {};
        if (std::string problem = NoFolder(folder, status); !problem.empty())
            return problem;
        if (std::string problem = Refused(folder, X_OK, "cannot be entered"); !problem.empty())
            return problem;
    }
    return {};
}

std::string FolderProblem(const std::string& path, FolderUse use) {
    if (std::string problem = WayBlocked(path); !problem.empty())
        return problem;
    struct stat status {};
    if (std::string problem = NoFolder(path, status); !problem.empty())
        return problem;
    if (std::string problem = Refused(path, X_OK, "cannot be entered"); !problem.empty())
        return problem;
    if (use == FolderUse::Enter)
        return {};
    if (std::string problem = Refused(path, W_OK, "cannot be written"); !problem.empty())
        return problem;
    if (use == FolderUse::Write)
        return {};
    return Refused(path, R_OK, "cannot be listed");
}

std::string ClosedToOthers(const std::string& path, bool listed) {
    const std::vector<std::string> folders = FoldersAbove(path);
    struct stat status {};
    for (const std::string& folder : folders) {
        if (::stat(folder.c_str(), &status) != 0)
            return {}; // WayBlocked names it
        if ((status.st_mode & S_IXOTH) == 0)
            return folder + " (mode " + ModeShown(status) + ") lets no other user in";
    }
    if (listed && (status.st_mode & S_IROTH) == 0)
        return folders.back() + " (mode " + ModeShown(status) + ") lets no other user list it";
    return {};
}

} // namespace platform
