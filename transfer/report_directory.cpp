// The folder is opened once and every step works relative to that descriptor (openat,
// fstatat, unlinkat), so a folder renamed or replaced while a run prunes and creates never
// leads a step into another folder. Reports name patients' cards: a file is readable by its
// owner and group only, and nothing in the folder is ever overwritten or removed unless its
// name is a report's name.

#include "transfer/report_directory.h"

#include "platform/file_io.h"
#include "platform/path_access.h"
#include "transfer/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;

/// Names tried for one run before giving up: a thousand runs in one second is not a clock.
constexpr int kMostNumbers = 1000;

constexpr const char* kProgramNames[] = {"DailyTransfer", "RangeTransfer"};

/// "YYYY-MM-DDTHH-MM-SS-" is this long.
constexpr std::size_t kTimeLength = 20;

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

std::string PathIn(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path += name;
}

std::tm LocalTime(system_clock::time_point time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

local_seconds LocalSeconds(const std::tm& time) {
    const year_month_day day{year{time.tm_year + 1900},
                             month{static_cast<unsigned>(time.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(time.tm_mday)}};
    return local_days{day} + hours{time.tm_hour} + minutes{time.tm_min} + seconds{time.tm_sec};
}

/// The number written in text[at, at + count), digits only.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (const char c : text.substr(at, count)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

/// Whether rest is "PROGRAM.csv" or "PROGRAM-NUMBER.csv", NUMBER 2 or more without a leading 0.
bool IsProgramPart(std::string_view rest) {
    constexpr std::string_view extension = ".csv";
    if (rest.size() < extension.size() || !rest.ends_with(extension))
        return false;
    rest.remove_suffix(extension.size());
    for (const std::string_view program : kProgramNames) {
        if (!rest.starts_with(program))
            continue;
        const std::string_view number = rest.substr(program.size());
        if (number.empty())
            return true;
        if (number.size() < 2 || number.size() > 10 || number[0] != '-')
            return false;
        const std::optional<int> value = Digits(number, 1, number.size() - 1);
        return value && number[1] != '0' && *value >= 2;
    }
    return false;
}

/// Makes the folder when it is missing: its last component only, for a missing parent is a
/// mistyped setting more often than a folder to make. False, with a warning, when there is
/// no folder to write in; `made` tells whether this call made it.
bool MakeFolder(const std::string& directory, bool& made, std::vector<std::string>& warnings) {
    made = ::mkdir(directory.c_str(), kFolderMode) == 0;
    if (made || errno == EEXIST)
        return true;
    const int error = errno;
    // mkdir answers "Permission denied" alike for a folder above that cannot be entered (the
    // folder may well be there) and for a parent that cannot be written: the warning says
    // which, on which path.
    if (error == EACCES) {
        if (const std::string blocked = platform::WayBlocked(directory); !blocked.empty()) {
            warnings.push_back("report not written: the folder " + directory +
                               " cannot be reached: " + blocked);
            return false;
        }
    }
    warnings.push_back(
        "report not written: cannot make the folder " + directory + ": " + SystemReason(error) +
        (error == ENOENT   ? " (its parent folder does not exist)"
         : error == EACCES ? " (no right to write in " + platform::ParentFolder(directory) + ")"
                           : std::string()));
    return false;
}

/// Removes the reports whose names tell a time before `before`: regular files only, so a
/// folder or a link that happens to bear such a name stays.
void PruneReports(int folder, const std::string& directory, local_seconds before,
                  std::vector<std::string>& warnings) {
    const int listed = ::dup(folder);
    DIR* const entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        warnings.push_back("old reports not removed: " + directory + ": " + SystemReason(errno));
        if (listed >= 0)
            ::close(listed);
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(entries, ::closedir);
    // The names are gathered first: removing entries while readdir walks the folder may make
    // it skip some.
    std::vector<std::string> old;
    while (const dirent* entry = ::readdir(entries)) {
        const std::optional<local_seconds> time = ReportFileTime(entry->d_name);
        if (time && *time < before)
            old.emplace_back(entry->d_name);
    }
    for (const std::string& name : old) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(folder, name.c_str(), 0) != 0)
            warnings.push_back("old report not removed: " + PathIn(directory, name) + ": " +
                               SystemReason(errno));
    }
}

/// Makes the run's file under the first free name; -1, with a warning, when it cannot.
int CreateReportFile(int folder, const std::string& directory, const std::tm& localStart,
                     ReportProgram program, std::string& path, std::vector<std::string>& warnings) {
    for (int number = 1; number <= kMostNumbers; ++number) {
        const std::string name = ReportFileName(localStart, program, number);
        path = PathIn(directory, name);
        // A link of that name is passed over like a file, never written through.
        const int fd = platform::CreateNewFileAt(folder, name, kFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            warnings.push_back("report not written: " + path + ": " + SystemReason(errno));
        return fd;
    }
    warnings.push_back("report not written: " + path + ": " + std::to_string(kMostNumbers) +
                       " reports of this second exist already");
    return -1;
}

DirectoryReport StartIn(const std::string& directory, int reportDays, ReportProgram program,
                        system_clock::time_point runStart) {
    DirectoryReport started;
    if (directory.empty())
        return started;
    bool made = false;
    if (!MakeFolder(directory, made, started.Warnings))
        return started;
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        started.Warnings.push_back("report not written: " + directory + ": " + SystemReason(errno));
        return started;
    }
    if (made && ::fchmod(folder, kFolderMode) != 0)
        started.Warnings.push_back("folder " + directory +
                                   " keeps the mode its umask gave: " + SystemReason(errno));

    const std::tm localStart = LocalTime(runStart);
    const int keptDays = std::clamp(reportDays, 1, kMostReportDays);
    PruneReports(folder, directory, LocalSeconds(localStart) - days{keptDays}, started.Warnings);

    std::string path;
    const int fd = CreateReportFile(folder, directory, localStart, program, path, started.Warnings);
    ::close(folder);
    if (fd >= 0)
        started.Report.emplace(fd, path, true);
    return started;
}

} // namespace

std::string ReportFileName(const std::tm& localStart, ReportProgram program, int number) {
    char time[80];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d-%02d-%02d-", localStart.tm_year + 1900,
                  localStart.tm_mon + 1, localStart.tm_mday, localStart.tm_hour, localStart.tm_min,
                  localStart.tm_sec);
    std::string name = time;
    name += kProgramNames[static_cast<int>(program)];
    if (number >= 2)
        name += "-" + std::to_string(number);
    return name + ".csv";
}

std::optional<local_seconds> ReportFileTime(std::string_view name) {
    if (name.size() <= kTimeLength)
        return std::nullopt;
    for (const auto& [at, separator] :
         {std::pair{4u, '-'}, std::pair{7u, '-'}, std::pair{10u, 'T'}, std::pair{13u, '-'},
          std::pair{16u, '-'}, std::pair{19u, '-'}})
        if (name[at] != separator)
            return std::nullopt;
    const auto yearPart = Digits(name, 0, 4), monthPart = Digits(name, 5, 2),
               dayPart = Digits(name, 8, 2), hourPart = Digits(name, 11, 2),
               minutePart = Digits(name, 14, 2), secondPart = Digits(name, 17, 2);
    if (!yearPart || !monthPart || !dayPart || !hourPart || !minutePart || !secondPart)
        return std::nullopt;
    const year_month_day day{year{*yearPart}, month{static_cast<unsigned>(*monthPart)},
                             std::chrono::day{static_cast<unsigned>(*dayPart)}};
    // A leap second shows as :60 in local time.
    if (!day.ok() || *hourPart > 23 || *minutePart > 59 || *secondPart > 60 ||
        !IsProgramPart(name.substr(kTimeLength)))
        return std::nullopt;
    return local_days{day} + hours{*hourPart} + minutes{*minutePart} + seconds{*secondPart};
}

DirectoryReport StartDirectoryReport(const std::string& directory, int reportDays,
                                     ReportProgram program,
                                     std::chrono::system_clock::time_point runStart) {
    try {
        return StartIn(directory, reportDays, program, runStart);
    } catch (const std::exception& error) {
        // Only memory can run out here; the run goes on without its report.
        DirectoryReport none;
        none.Warnings.push_back(std::string("report not written: ") + error.what());
        return none;
    }
}
