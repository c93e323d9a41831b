#include "daily/catch_up.h"

#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

using namespace std::chrono;

namespace {

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

/// Writes all of text to fd; false with errno set on failure.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string IsoDay(year_month_day day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::optional<year_month_day> ParseIsoDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto number = [&text](std::size_t from, std::size_t length, int& value) {
        const char* first = text.data() + from;
        const auto [stop, error] = std::from_chars(first, first + length, value);
        return error == std::errc{} && stop == first + length && first[0] != '+' && first[0] != '-';
    };
    int y = 0, m = 0, d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d))
        return std::nullopt;
    const year_month_day day{year{y}, month{static_cast<unsigned>(m)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    if (!day.ok())
        return std::nullopt;
    return day;
}

std::string ChooseStateDirectory(const std::string& option, const char* stateDirectoryVariable) {
    if (!option.empty())
        return option;
    if (stateDirectoryVariable == nullptr)
        return {};
    const std::string listed = stateDirectoryVariable;
    return listed.substr(0, listed.find(':'));
}

LastDayReading ReadLastCompletedDay(const std::string& directory) {
    const std::string file = directory + "/" + kLastDayFileName;
    struct stat status {};
    if (lstat(file.c_str(), &status) != 0 && errno == ENOENT)
        return {};
    // The state file is ours and small: the same careful reading as the settings file.
    if (const std::string problem = platform::ProfileFileProblem(file); !problem.empty())
        return {std::nullopt, file + " " + problem};
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {std::nullopt, SystemError(file)};
    char buffer[32];
    ssize_t got = 0;
    do
        got = read(fd, buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    const int readError = errno;
    close(fd);
    if (got < 0) {
        errno = readError;
        return {std::nullopt, SystemError(file)};
    }
    std::string text(buffer, static_cast<std::size_t>(got));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const auto day = ParseIsoDay(text);
    if (!day)
        return {std::nullopt, file + " does not hold a day (YYYY-MM-DD)"};
    return {day, {}};
}

std::string WriteLastCompletedDay(const std::string& directory, year_month_day day) {
    const std::string file = directory + "/" + kLastDayFileName;
    const std::string temporary = file + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return SystemError(temporary);
    const bool written = WriteAll(fd, IsoDay(day) + "\n") && fsync(fd) == 0;
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        if (written)
            return SystemError(temporary);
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

int ReadCatchUpDays(const std::string& settingsFile, std::string& problem) {
    const std::string value =
        platform::GetPrivateProfileString("options", "CatchUpDays", "", settingsFile);
    if (value.empty())
        return kDefaultCatchUpDays;
    int days = -1;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), days);
    if (error != std::errc{} || stop != value.data() + value.size() || days < 0 ||
        days > kMostCatchUpDays) {
        problem = settingsFile + ": CatchUpDays must be a whole number from 0 to " +
                  std::to_string(kMostCatchUpDays) + "; " + std::to_string(kDefaultCatchUpDays) +
                  " is used";
        return kDefaultCatchUpDays;
    }
    return days;
}

year_month_day CatchUpFirstDay(std::optional<year_month_day> lastDay, year_month_day today,
                               int catchUpDays) {
    if (!lastDay || sys_days{*lastDay} >= sys_days{today})
        return today;
    const sys_days afterLast = sys_days{*lastDay} + days{1};
    const sys_days earliest = sys_days{today} - days{catchUpDays};
    return year_month_day{afterLast > earliest ? afterLast : earliest};
}
