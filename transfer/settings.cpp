#include "transfer/settings.h"

#include "ibx/errors.h"
#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/exe_path.h"
#include "platform/profile.h"
#include "platform/win1251.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr const char* kSection = "options";

/// One optional key of section "options": a whole number within bounds, a switch, or an
/// absolute folder or file name, and what --help says of it.
struct OptionalKey {
    const char* name;
    int FileSettings::*number;       ///< set for a number
    bool FileSettings::*flag;        ///< set for a switch
    std::string FileSettings::*path; ///< set for an absolute folder or file name
    int least, most;
    const char* expected; ///< what a bad value is told it must be
    const char* help;     ///< --help's text, wrapped
    bool dailyOnly;       ///< read by DailyTransfer alone
};

constexpr const char* kSeconds = "a whole number of seconds above 0";
constexpr const char* kSwitchWords = "1, yes, true or on, or 0, no, false or off";
constexpr const char* kFolderWords = "an absolute folder name";
constexpr const char* kFileWords = "an absolute file name";

/// One of the two keys a run needs: a database's name.
struct RequiredKey {
    const char* name;
    std::string FileSettings::*path;
    const char* help;
};

const RequiredKey kRequiredKeys[] = {
    {"DBPath", &FileSettings::DBPath, "the patient database: a file, or host[/port]:path"},
    {"DBPath_lab", &FileSettings::DBPath_lab, "the laboratory database, likewise"},
};

// Adding a key: a row here, a field in FileSettings, a row in the settings test.
const OptionalKey kOptionalKeys[] = {
    {"CatchUpDays", &FileSettings::CatchUpDays, nullptr, nullptr, 0, kMostCatchUpDays,
     "a whole number from 0 to 3660", "how many days back a daily run may reach (default 31)",
     true},
    {"LookBackDays", &FileSettings::LookBackDays, nullptr, nullptr, 0, kMostLookBackDays,
     "a whole number from 0 to 366",
     "days before the first day a run covers that it covers\n"
     "again (default 0; daily runs only)",
     true},
    {"CopyLateResults", nullptr, &FileSettings::CopyLateResults, nullptr, 0, 0, kSwitchWords,
     "yes: also copy the results added to a test already\n"
     "copied (default no)",
     false},
    {"ConnectTimeout", &FileSettings::ConnectTimeout, nullptr, nullptr, 1, INT_MAX, kSeconds,
     "seconds a connect may take (default 30)", false},
    {"ServerTimeout", &FileSettings::ServerTimeout, nullptr, nullptr, 1, INT_MAX, kSeconds,
     "seconds a server request may go unanswered (default 120)", false},
    {"LockTimeout", &FileSettings::LockTimeout, nullptr, nullptr, 1, INT_MAX, kSeconds,
     "seconds a run waits, all told, for one test that\n"
     "another run or connection holds (default 60)",
     false},
    {"ReportDirectory", nullptr, nullptr, &FileSettings::ReportDirectory, 0, 0, kFolderWords,
     "an absolute folder where every run leaves a CSV\n"
     "report of each test it examined (default none)",
     false},
    {"ReportDays", &FileSettings::ReportDays, nullptr, nullptr, 1, kMostReportDays,
     "a whole number from 1 to 3660",
     "days the reports in ReportDirectory are kept\n"
     "(default 90)",
     false},
    {"MetricsFile", nullptr, nullptr, &FileSettings::MetricsFile, 0, 0, kFileWords,
     "an absolute file that every run replaces with its\n"
     "metrics, for prometheus-node-exporter (default none)",
     true},
};

[[noreturn]] void BadSetting(const std::string& iniFile, const OptionalKey& key,
                             const std::string& value) {
    throw EIBClientError(SettingsFileShown(iniFile) + ": " + key.name + " must be " + key.expected +
                             ", not \"" + value + "\"",
                         EIBClientError::Refusal::BadSetting);
}

/// Reads one optional key into settings; an absent or empty value keeps the default.
void ReadOptionalKey(const platform::ProfileFile& file, const OptionalKey& key,
                     FileSettings& settings) {
    const std::string value = platform::ProfileString(file, kSection, key.name, "");
    if (value.empty())
        return;
    if (key.path != nullptr) {
        // A scheduler starts a run in a folder of its own choosing: a relative name would
        // leave the reports or the metrics wherever that happens to be.
        std::string name = SettingsText(value);
        if (name.front() != '/')
            BadSetting(file.Name, key, name);
        settings.*key.path = std::move(name);
        return;
    }
    if (key.flag != nullptr) {
        const std::string lower = platform::AsciiLower(value);
        if (lower == "0" || lower == "no" || lower == "false" || lower == "off")
            settings.*key.flag = false;
        else if (lower == "1" || lower == "yes" || lower == "true" || lower == "on")
            settings.*key.flag = true;
        else
            BadSetting(file.Name, key, value);
        return;
    }
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed < key.least ||
        parsed > key.most)
        BadSetting(file.Name, key, value);
    settings.*key.number = parsed;
}

/// The names a program reads from section "options": the required keys, then the optional
/// ones, each in the order of its table.
std::vector<std::string_view> KnownKeys() {
    std::vector<std::string_view> names;
    for (const RequiredKey& key : kRequiredKeys)
        names.emplace_back(key.name);
    for (const OptionalKey& key : kOptionalKeys)
        names.emplace_back(key.name);
    return names;
}

/// The edit distance of two names, ASCII case aside: the fewest letters inserted, removed or
/// changed, or pairs of neighbours swapped, that make one the other (optimal string
/// alignment). Neither the standard library nor the libraries this layer takes have one.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    const std::string x = platform::AsciiLower(a), y = platform::AsciiLower(b);
    // Three rows of the table: the one before the previous, the previous and this one.
    std::vector<std::size_t> before(y.size() + 1), previous(y.size() + 1), row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t changed = x[i - 1] == y[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + changed});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[y.size()];
}

/// A warning for each key of section "options" that no program reads.
std::vector<std::string> UnknownKeyWarnings(const platform::ProfileFile& file) {
    const std::vector<std::string_view> known = KnownKeys();
    std::vector<std::string> warnings;
    for (const std::string& name : platform::ProfileKeyNames(file, kSection)) {
        // A line "=value" names no key; the reader never finds it, and it names nothing to
        // compare.
        if (name.empty() || std::any_of(known.begin(), known.end(), [&](std::string_view key) {
                return platform::SameName(name, key);
            }))
            continue;
        warnings.push_back(SettingsFileShown(file.Name) + ": unknown key " +
                           platform::PrintableArgument(SettingsText(name)) + " in [" + kSection +
                           "] is ignored (the nearest known key is " + NearestSettingsKey(name) +
                           ")");
    }
    return warnings;
}

} // namespace

std::string NearestSettingsKey(std::string_view name) {
    std::string_view nearest;
    std::size_t least = 0;
    for (const std::string_view key : KnownKeys())
        if (const std::size_t distance = EditDistance(name, key);
            nearest.empty() || distance < least) {
            nearest = key;
            least = distance;
        }
    return std::string(nearest);
}

std::string SettingsText(std::string_view value) {
    return platform::TextToUtf8(value);
}

FileSettings ReadSettingsFile(const std::string& iniFile) {
    const platform::ProfileFile file = platform::ReadProfileFile(iniFile);
    FileSettings settings;
    for (const RequiredKey& key : kRequiredKeys)
        settings.*key.path = SettingsText(platform::ProfileString(file, kSection, key.name, ""));
    for (const OptionalKey& key : kOptionalKeys)
        ReadOptionalKey(file, key, settings);
    settings.KeyWarnings = UnknownKeyWarnings(file);
    // A wait for another run's lock is one server call: the bound on a call must outlast it.
    if (settings.ServerTimeout <= settings.LockTimeout)
        throw EIBClientError(SettingsFileShown(iniFile) + ": ServerTimeout (" +
                                 std::to_string(settings.ServerTimeout) +
                                 ") must be longer than LockTimeout (" +
                                 std::to_string(settings.LockTimeout) + ")",
                             EIBClientError::Refusal::BadSetting);
    return settings;
}

void ReadSettings(const std::string& iniFile, TransferSettings& settings) {
    static_cast<FileSettings&>(settings) = ReadSettingsFile(iniFile);
}

std::vector<KeyHelp> SettingsKeysHelp() {
    std::vector<KeyHelp> keys;
    for (const RequiredKey& key : kRequiredKeys)
        keys.push_back({key.name, key.help, false});
    for (const OptionalKey& key : kOptionalKeys)
        keys.push_back({key.name, key.help, key.dailyOnly});
    return keys;
}

std::string SettingsFilePath() {
    return platform::ExecutableDirectory() + "/" + kSettingsFileName;
}

std::string SettingsFileShown(const std::string& settingsFile) {
    // weakly_canonical leaves a dangling link as it is, and a link whose file is missing is
    // just when the name matters most ("the file does not exist"): the links of the last
    // component are followed by hand, then the rest is resolved as far as it exists.
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path file = settingsFile;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
        const fs::path target = fs::read_symlink(file, error);
        if (error)
            break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    const auto resolved = fs::weakly_canonical(file, error);
    return error ? file.string() : resolved.string();
}
