// The settings file is read by these rules rather than through QSettings because QSettings'
// INI format differs from the Windows profile API the settings were written for: it decodes
// the bytes (the file is WIN1251, and a path must reach the client library byte for byte),
// treats "\" as an escape, ";" as a comment even after a value, "," as a list separator, and
// "%XX" as escapes in names, and its key names are case-sensitive.

#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view blanks = " \t";

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Locale-independent on purpose: strcasecmp follows LC_CTYPE, which Qt sets from the
// environment, and in a single-byte Cyrillic locale it would fold bytes above 0x7F too.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (FoldAscii(left[i]) != FoldAscii(right[i]))
            return false;
    return true;
}

std::string_view WithoutEnclosingQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string CutToBuffer(std::string_view value, std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    return std::string(value.substr(0, bufferSize - 1));
}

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

/// The whole file, or nothing with the reason in problem. Opened without blocking (a FIFO
/// with no writer would block the open for ever) and checked to be a regular file before a
/// byte is read; at most the cap plus one byte is read, so a device or a growing file cannot
/// fill the memory.
std::optional<std::string> ReadWholeFile(const std::string& fileName, std::string& problem) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = OpenProblem(errno);
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> content;
    if (fstat(fd, &status) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = NotRegular(status.st_mode);
    } else {
        std::string bytes(kProfileFileSizeCap + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = std::string("cannot be read: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got > kProfileFileSizeCap)
            problem =
                "is larger than " + std::to_string(kProfileFileSizeCap / (1024 * 1024)) + " MiB";
        else if (problem.empty())
            content = bytes.substr(0, got);
    }
    close(fd);
    return content;
}

// The value of the first key of the first matching section, as written in the file.
std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key) {
    bool inFirstMatch = false;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = TrimBlanks(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (inFirstMatch)
                return std::nullopt;
            const auto close = line.find(']');
            const auto name = TrimBlanks(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            inFirstMatch = SameName(name, section);
            continue;
        }
        if (!inFirstMatch)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (SameName(TrimBlanks(line.substr(0, equals)), key))
            return line.substr(equals + 1);
    }
    return std::nullopt;
}

} // namespace

std::string ProfileFileProblem(const std::string& fileName) {
    std::string problem;
    ReadWholeFile(fileName, problem);
    return problem;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize) {
    // The Windows call also drops trailing blanks of the default before returning it.
    const auto lastKept = defaultValue.find_last_not_of(blanks);
    const auto fallback =
        CutToBuffer(lastKept == std::string_view::npos ? std::string_view{}
                                                       : defaultValue.substr(0, lastKept + 1),
                    bufferSize);
    std::string problem;
    const auto content = ReadWholeFile(fileName, problem);
    if (!content)
        return fallback;
    const auto value = FindValue(*content, section, key);
    if (!value)
        return fallback;
    return CutToBuffer(WithoutEnclosingQuotes(TrimBlanks(*value)), bufferSize);
}

} // namespace platform
