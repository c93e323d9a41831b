#include "transfer/settings.h"

#include "ibx/ascii.h"
#include "ibx/errors.h"
#include "platform/exe_path.h"
#include "platform/profile.h"
#include "platform/win1251.h"

#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kSection = "options";

/// One optional key of section "options": a whole number within bounds, or a switch.
struct OptionalKey {
    const char* name;
    int FileSettings::*number; ///< set for a number
    bool FileSettings::*flag;  ///< set for a switch
    int least, most;
    const char* expected; ///< what a bad value is told it must be
};

constexpr const char* kSeconds = "a whole number of seconds above 0";
constexpr const char* kSwitchWords = "1, yes, true or on, or 0, no, false or off";

// Adding a key: a row here, a field in FileSettings, a row in the settings test.
const OptionalKey kOptionalKeys[] = {
    {"ConnectTimeout", &FileSettings::ConnectTimeout, nullptr, 1, INT_MAX, kSeconds},
    {"ServerTimeout", &FileSettings::ServerTimeout, nullptr, 1, INT_MAX, kSeconds},
    {"LockTimeout", &FileSettings::LockTimeout, nullptr, 1, INT_MAX, kSeconds},
    {"CopyLateResults", nullptr, &FileSettings::CopyLateResults, 0, 0, kSwitchWords},
    {"CatchUpDays", &FileSettings::CatchUpDays, nullptr, 0, kMostCatchUpDays,
     "a whole number from 0 to 3660"},
    {"LookBackDays", &FileSettings::LookBackDays, nullptr, 0, kMostLookBackDays,
     "a whole number from 0 to 366"},
};

[[noreturn]] void BadSetting(const std::string& iniFile, const OptionalKey& key,
                             const std::string& value) {
    throw EIBClientError(SettingsFileShown(iniFile) + ": " + key.name + " must be " + key.expected +
                         ", not \"" + value + "\"");
}

/// Reads one optional key into settings; an absent or empty value keeps the default.
void ReadOptionalKey(const platform::ProfileFile& file, const OptionalKey& key,
                     FileSettings& settings) {
    const std::string value = platform::ProfileString(file, kSection, key.name, "");
    if (value.empty())
        return;
    if (key.flag != nullptr) {
        const std::string lower = ibx::AsciiLower(value);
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

} // namespace

std::string SettingsText(std::string_view value) {
    return platform::TextToUtf8(value);
}

FileSettings ReadSettingsFile(const std::string& iniFile) {
    const platform::ProfileFile file = platform::ReadProfileFile(iniFile);
    FileSettings settings;
    settings.DBPath = SettingsText(platform::ProfileString(file, kSection, "DBPath", ""));
    settings.DBPath_lab = SettingsText(platform::ProfileString(file, kSection, "DBPath_lab", ""));
    for (const OptionalKey& key : kOptionalKeys)
        ReadOptionalKey(file, key, settings);
    // A wait for another run's lock is one server call: the bound on a call must outlast it.
    if (settings.ServerTimeout <= settings.LockTimeout)
        throw EIBClientError(SettingsFileShown(iniFile) + ": ServerTimeout (" +
                             std::to_string(settings.ServerTimeout) +
                             ") must be longer than LockTimeout (" +
                             std::to_string(settings.LockTimeout) + ")");
    return settings;
}

void ReadSettings(const std::string& iniFile, TransferSettings& settings) {
    static_cast<FileSettings&>(settings) = ReadSettingsFile(iniFile);
}

std::string SettingsFilePath() {
    return platform::ExecutableDirectory() + "/" + kSettingsFileName;
}

std::string SettingsFileShown(const std::string& settingsFile) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(settingsFile, error);
    return error ? settingsFile : resolved.string();
}
