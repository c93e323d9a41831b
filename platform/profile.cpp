// The settings file is read by these rules rather than through QSettings because QSettings'
// INI format differs from the Windows profile API the settings were written for: it decodes
// the bytes (the file is WIN1251, and a path must reach the client library byte for byte),
// treats "\" as an escape, ";" as a comment even after a value, "," as a list separator, and
// "%XX" as escapes in names, and its key names are case-sensitive.

#include "platform/profile.h"

#include "platform/file_io.h"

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

ProfileFile ReadProfileFile(const std::string& fileName) {
    ProfileFile file;
    file.Name = fileName;
    std::string content;
    file.Problem = ReadRegularFile(fileName, kProfileFileSizeCap, content);
    if (file.Problem.empty())
        file.Content = std::move(content);
    return file;
}

std::string ProfileFileProblem(const std::string& fileName) {
    return ReadProfileFile(fileName).Problem;
}

std::string ProfileString(const ProfileFile& file, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) {
    // The Windows call also drops trailing blanks of the default before returning it.
    const auto lastKept = defaultValue.find_last_not_of(blanks);
    const auto fallback =
        CutToBuffer(lastKept == std::string_view::npos ? std::string_view{}
                                                       : defaultValue.substr(0, lastKept + 1),
                    bufferSize);
    if (!file.Content)
        return fallback;
    const auto value = FindValue(*file.Content, section, key);
    if (!value)
        return fallback;
    return CutToBuffer(WithoutEnclosingQuotes(TrimBlanks(*value)), bufferSize);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize) {
    return ProfileString(ReadProfileFile(fileName), section, key, defaultValue, bufferSize);
}

} // namespace platform
