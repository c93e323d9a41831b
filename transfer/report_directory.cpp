// The folder is opened once and every step works relative to that descriptor (openat,
// fstatat, unlinkat), so a folder renamed or replaced while a run prunes and creates never
// leads a step into another folder. Reports name patients' cards: a file is readable by its
// owner and group only, and nothing in the folder is ever overwritten or removed unless its
// name is a report's name.

#include "transfer/report_directory.h"

#include "platform/path_access.h"
#include "platform/pending_file.h"
#include "transfer/iso_day.h"
#include "transfer/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>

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

/// What an unfinished report's name holds after its program's name, before six letters and
/// digits that make it fresh.
constexpr std::string_view kUnfinished = "-unfinished-";

/// A report named later than the run's start by less than this is not taken for one from
/// the future: local time goes back by an hour when summer time ends.
constexpr auto kFutureLeeway = hours{1};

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

year_month_day DayOf(const std::tm& time) {
    return year_month_day{year{time.tm_year + 1900}, month{static_cast<unsigned>(time.tm_mon + 1)},
                          std::chrono::day{static_cast<unsigned>(time.tm_mday)}};
}

local_seconds LocalSeconds(const std::tm& time) {
    return local_days{DayOf(time)} + hours{time.tm_hour} + minutes{time.tm_min} +
           seconds{time.tm_sec};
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

/// Whether text is the six letters and digits that make an unfinished report's name fresh.
bool IsFreshPart(std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

/// Whether rest is "PROGRAM.csv", "PROGRAM-NUMBER.csv" (NUMBER 2 or more without a leading 0)
/// or "PROGRAM-unfinished-XXXXXX.csv".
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
        if (number.starts_with(kUnfinished))
            return IsFreshPart(number.substr(kUnfinished.size()));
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

/// A report in the folder, by the time its name tells.
struct ListedReport {
    local_seconds time;
    std::string name;
    bool operator<(const ListedReport& other) const {
        return std::tie(time, name) < std::tie(other.time, other.name);
    }
};

/// The reports in the folder: regular files with a report's name, so a folder or a link that
/// happens to bear one is never taken for a report.
std::optional<std::vector<ListedReport>> ListReports(int folder, const std::string& directory,
                                                     std::vector<std::string>& warnings) {
    const int listed = ::dup(folder);
    DIR* const entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        warnings.push_back("old reports not removed: " + directory + ": " + SystemReason(errno));
        if (listed >= 0)
            ::close(listed);
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(entries, ::closedir);
    std::vector<ListedReport> reports;
    while (const dirent* entry = ::readdir(entries)) {
        const std::optional<local_seconds> time = ReportFileTime(entry->d_name);
        struct stat status {};
        if (time && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            reports.push_back({*time, entry->d_name});
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

/// The local time as a person reads it: "2026-12-16 02:00:00".
std::string TimeText(local_seconds time) {
    const local_days day = floor<days>(time);
    const hh_mm_ss clock{time - day};
    char text[48];
    std::snprintf(text, sizeof text, " %02ld:%02ld:%02ld", static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
    return IsoDay(year_month_day{day}) + text;
}

/// The reports dated after the run's start are kept, and named in one warning: the clock was
/// ahead when they were written, or is behind now, and either way they are no guide to age.
void WarnOfFutureReports(const std::vector<ListedReport>& future, const std::string& directory,
                         local_seconds start, std::vector<std::string>& warnings) {
    if (future.empty())
        return;
    const bool one = future.size() == 1;
    warnings.push_back(std::to_string(future.size()) + (one ? " report in " : " reports in ") +
                       directory + (one ? " is" : " are") + " dated after this run's start " +
                       TimeText(start) + " (" + (one ? "" : "the latest ") + future.back().name +
                       "): kept, and not counted for ReportDays; the clock was ahead when " +
                       (one ? "it was" : "they were") + " written, or is behind now");
}

/// Removes the reports older than keptDays. A report's age is counted along the reports
/// that follow it, each newer report and at last the run's start adding the time to the one
/// before; a stretch without reports longer than keptDays (a clock that jumped ahead, or runs
/// that stopped for a while) adds one day only. So ReportDays means days of history as the
/// reports tell it, a clock that jumps never ages them all at once, and after such a jump
/// they go day by day as new reports come. Reports dated after the start count for nothing
/// and are kept, with a warning.
void PruneReports(int folder, const std::string& directory, local_seconds start, int keptDays,
                  std::vector<std::string>& warnings) {
    std::optional<std::vector<ListedReport>> reports = ListReports(folder, directory, warnings);
    if (!reports)
        return;
    const auto firstFuture =
        std::upper_bound(reports->begin(), reports->end(), start + kFutureLeeway,
                         [](local_seconds time, const ListedReport& r) { return time < r.time; });
    WarnOfFutureReports({firstFuture, reports->end()}, directory, start, warnings);
    reports->erase(firstFuture, reports->end());

    const seconds kept = days{keptDays};
    seconds age{0};
    local_seconds after = start;
    for (auto report = reports->rbegin(); report != reports->rend(); ++report) {
        const seconds stretch = std::max(after - report->time, seconds{0});
        age += stretch > kept ? seconds{days{1}} : stretch;
        after = report->time;
        if (age <= kept)
            continue;
        if (::unlinkat(folder, report->name.c_str(), 0) != 0)
            warnings.push_back("old report not removed: " + PathIn(directory, report->name) + ": " +
                               SystemReason(errno));
    }
}

/// Gives a complete report the first free name of its run: a report of the same second
/// (another run, or a link) is never overwritten.
std::string PlaceReport(platform::PendingFile& file, const std::tm& localStart,
                        ReportProgram program) {
    for (int number = 1; number <= kMostNumbers; ++number) {
        const int error = file.PutInPlace(ReportFileName(localStart, program, number), false);
        if (error == 0)
            return {};
        if (error != EEXIST)
            return SystemReason(error);
    }
    return std::to_string(kMostNumbers) + " reports of this second exist already";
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
    PruneReports(folder, directory, LocalSeconds(localStart),
                 std::clamp(reportDays, 1, kMostReportDays), started.Warnings);

    // Made under a name that says it is unfinished, and given the run's name only when the
    // run ends: a run that is killed leaves a file that says so, beside the complete ones.
    std::string name = ReportFileName(localStart, program);
    name.resize(name.size() - std::string_view(".csv").size());
    platform::PendingFile file;
    const std::string problem =
        file.Create(directory, name + std::string(kUnfinished), ".csv", kFileMode, folder);
    ::close(folder);
    if (!problem.empty()) {
        started.Warnings.push_back("report not written: " + problem);
        return started;
    }
    started.Report.emplace(std::move(file), std::string(),
                           [localStart, program](platform::PendingFile& complete) {
                               return PlaceReport(complete, localStart, program);
                           });
    return started;
}

} // namespace

std::string ReportFileName(const std::tm& localStart, ReportProgram program, int number) {
    char time[48];
    std::snprintf(time, sizeof time, "T%02d-%02d-%02d-", localStart.tm_hour, localStart.tm_min,
                  localStart.tm_sec);
    std::string name = IsoDay(DayOf(localStart)) + time;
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

DirectoryRunReport::DirectoryRunReport(const std::string& directory, int reportDays,
                                       ReportProgram program, system_clock::time_point runStart,
                                       Warning warn)
    : started_(StartDirectoryReport(directory, reportDays, program, runStart)),
      warn_(std::move(warn)) {
    for (const std::string& warning : started_.Warnings)
        warn_(warning);
}

std::function<void(const ExaminedAnalysis&)>
DirectoryRunReport::Hearing(std::function<void(const ExaminedAnalysis&)> first) {
    if (!started_.Report)
        return first;
    return [this, first = std::move(first)](const ExaminedAnalysis& examined) {
        if (first)
            first(examined);
        started_.Report->Add(examined);
    };
}

void DirectoryRunReport::Finish() {
    if (started_.Report)
        if (const std::string warning = started_.Report->Finish(); !warning.empty())
            warn_(warning);
}

std::string DirectoryRunReport::Shown() const {
    return started_.Report ? started_.Report->Shown() : std::string();
}
