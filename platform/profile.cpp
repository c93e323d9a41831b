// The settings file is read by these rules rather than through QSettings because QSettings'
// INI format differs from the Windows profile API the settings were written for: it decodes
// the bytes (the file is WIN1251, and a path must reach the client library byte for byte),
// treats "\" as an escape, ";" as a comment even after a value, "," as a list separator, and
// "%XX" as escapes in names, and its key names are case-sensitive.

#include "platform/profile.h"

#include "platform/ascii.h"
#include "platform/file_io.h"
#include "platform/text_lines.h"

#include <optional>
#include <vector>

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

// Calls visit(name, value) for each key line of the first section named `section`, in the
// file's order, the name without blanks around it and the value as written, until visit
// returns true. Lines without "=" and comment lines are passed over, as the Windows call does.
template <class Visit>
void VisitFirstSection(std::string_view content, std::string_view section, Visit visit) {
    bool inFirstMatch = false;
    while (!content.empty()) {
        const std::string_view line = TrimBlanks(TakeLine(content));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (inFirstMatch)
                return;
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
        if (visit(TrimBlanks(line.substr(0, equals)), line.substr(equals + 1)))
            return;
    }
}

// The value of the first key of the first matching section, as written in the file.
std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key) {
    std::optional<std::string_view> found;
    VisitFirstSection(content, section, [&](std::string_view name, std::string_view value) {
        if (SameName(name, key))
            found = value;
        return found.has_value();
    });
    return found;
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

std::vector<std::string> ProfileKeyNames(const ProfileFile& file, std::string_view section) {
    std::vector<std::string> names;
    if (file.Content)
        VisitFirstSection(*file.Content, section, [&](std::string_view name, std::string_view) {
            names.emplace_back(name);
            return false;
        });
    return names;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize) {
    return ProfileString(ReadProfileFile(fileName), section, key, defaultValue, bufferSize);
}

} // namespace platform
