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
/// absolute folder or file name, and what the documents say of it (--help, the manual pages
/// and the shipped Reg.INI are written from this table).
struct OptionalKey {
    const char* name = nullptr;
    int FileSettings::*number = nullptr;       ///< set for a number
    bool FileSettings::*flag = nullptr;        ///< set for a switch
    std::string FileSettings::*path = nullptr; ///< set for an absolute folder or file name
    int least = 0, most = 0;                   ///< a number's bounds
    /// What a bad value is told it must be; nullptr for "a whole number from LEAST to MOST".
    const char* expected = nullptr;
    const char* help = nullptr;    ///< --help's words and Reg.INI's comment
    const char* manual = nullptr;  ///< the manual page's words (scdoc); nullptr: help
    const char* example = nullptr; ///< the value Reg.INI shows; nullptr: the default
    bool dailyOnly = false;        ///< read by DailyTransfer alone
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
    const char* manual;
    const char* example; ///< the value Reg.INI shows
};

const RequiredKey kRequiredKeys[] = {
    {"DBPath", &FileSettings::DBPath, "the patient database: a file, or host[/port]:path",
     "The patient-records database, which receives the results.",
     "localhost:/var/lib/firebird/3.0/data/patient.fdb"},
    {"DBPath_lab", &FileSettings::DBPath_lab, "the laboratory database, likewise",
     "The laboratory database, which is only read.",
     "localhost:/var/lib/firebird/3.0/data/lab.fdb"},
};

// Adding a key: a row here, a field in FileSettings, a case in the settings test. --help, the
// manual pages and Reg.INI follow from the row.
const OptionalKey kOptionalKeys[] = {
    {.name = "CatchUpDays",
     .number = &FileSettings::CatchUpDays,
     .least = 0,
     .most = kMostCatchUpDays,
     .help = "how many days back a daily run may reach",
     .manual = "How many server days back a run with a state directory reaches, for missed "
               "nights and for days that hold a failed test. A *last-completed-day* after the "
               "server's day (a clock that was ahead), or a state file that cannot be used, "
               "makes the run cover the whole window, with a warning: no missed night is "
               "lost, and nothing is copied twice.",
     .dailyOnly = true},
    {.name = "LookBackDays",
     .number = &FileSettings::LookBackDays,
     .least = 0,
     .most = kMostLookBackDays,
     .help = "days before the first day a nightly run covers that it covers again",
     .manual = "Days before the first day a run covers that it covers again, for results "
               "entered late (nightly runs only, not a period copy).",
     .dailyOnly = true},
    {.name = "CopyLateResults",
     .flag = &FileSettings::CopyLateResults,
     .expected = kSwitchWords,
     .help = "yes: also copy the results added to a test already copied",
     .manual = "Also copy, for a test the patient database already holds, each result it does "
               "not hold yet (entered in the laboratory after the test was copied). A result "
               "that staff deleted from such a test comes back."},
    {.name = "ConnectTimeout",
     .number = &FileSettings::ConnectTimeout,
     .least = 1,
     .most = INT_MAX,
     .expected = kSeconds,
     .help = "seconds a connect may take",
     .manual = "Seconds to wait for a server to accept a connection; a server that never "
               "answers is reported as \"no answer from host/port within N s "
               "(ConnectTimeout)\". The server's answer to the attach may take *ServerTimeout* "
               "more."},
    {.name = "ServerTimeout",
     .number = &FileSettings::ServerTimeout,
     .least = 1,
     .most = INT_MAX,
     .expected = kSeconds,
     .help = "seconds a server request may go unanswered; longer than LockTimeout",
     .manual = "Seconds a server may leave a request unanswered before the run ends with an "
               "error (exit status 1) and no half-copied test. It must be longer than "
               "*LockTimeout*, as a wait for another run's lock is one request."},
    {.name = "LockTimeout",
     .number = &FileSettings::LockTimeout,
     .least = 1,
     .most = INT_MAX,
     .expected = kSeconds,
     .help = "seconds a run waits, all told, for one test that another run or connection holds",
     .manual =
         "Seconds to wait for rows or a table that another connection holds, such as a second "
         "run copying the same day. The bound is on all the waiting for one test, counted from "
         "its first wait: the reservation of the test-type dictionary and another "
         "connection's uncommitted results of the test together. What a run asks ahead about "
         "the tests to come never waits, so a test that another connection holds is waited for "
         "once, in its turn. Past the bound (and up to a second more, as the lock manager "
         "counts whole seconds) the run ends with an error (exit status 1) that names the test "
         "and says how long it waited; the tests before it stay copied."},
    {.name = "ReportDirectory",
     .path = &FileSettings::ReportDirectory,
     .expected = kFolderWords,
     .help = "an absolute folder where every run leaves a CSV report of each test it examined",
     .manual = "A folder where every run of either program (not a dry run, not *--verify*) "
               "leaves its report, as _YYYY-MM-DDTHH-MM-SS-PROGRAM_.csv (the run's local start "
               "time; when a report of that second is there, with -2, -3, ... after it). While "
               "the run goes, its lines are written as its tests are decided into "
               "_YYYY-MM-DDTHH-MM-SS-PROGRAM_-unfinished-_XXXXXX_.csv, which gets the run's "
               "name when the run completes; a run that is killed or ends with an error leaves "
               "it under that name. Reports name patients' cards: files are made 0640, a folder "
               "the program makes 0750. A report that cannot be written is a warning that "
               "names the path that refused and why (a folder above that cannot be entered, a "
               "parent that cannot be written).",
     .example = "/var/lib/labtransfer/reports"},
    {.name = "ReportDays",
     .number = &FileSettings::ReportDays,
     .least = 1,
     .most = kMostReportDays,
     .help = "days the reports in ReportDirectory are kept",
     .manual = "How many days of reports *ReportDirectory* keeps; older reports of either "
               "program, finished or not, are removed by the next run, nothing else in the "
               "folder is touched. A report's age is counted along the reports that came after "
               "it, up to the run's start, and a stretch without any report longer than "
               "*ReportDays* (a clock that jumped ahead, or runs stopped for a while) counts as "
               "one day: a clock that jumps never removes the history at once, and after a "
               "long pause the older reports go day by day as new ones come. A report dated "
               "after the run's start (by more than an hour) is kept and named in a warning, "
               "and does not count: the clock was ahead when it was written, or is behind "
               "now."},
    {.name = "MetricsFile",
     .path = &FileSettings::MetricsFile,
     .expected = kFileWords,
     .help = "an absolute file that every nightly run (not --from/--to, not a dry run) "
             "replaces with its metrics, for prometheus-node-exporter's textfile collector",
     .manual =
         "An absolute file that every nightly run (not a period copy with *--from* and "
         "*--to*, not a dry run, not *--verify*) replaces, through a temporary file and a "
         "rename, with its metrics in the text format of *prometheus-node-exporter*'s textfile "
         "collector: start, end and duration, exit status, tests seen, copied, failed and by "
         "outcome, rows written, the disagreements with the laboratory by kind "
         "(*labtransfer_last_run_disagreements*{kind=\"values-differ\"} and so on, for an "
         "alert on any of them), and *labtransfer_last_completed_run_timestamp_seconds*, the "
         "end of the last nightly run that copied every test, which a run ending with 75 or 1 "
         "carries over unchanged. The file is made 0644 whatever the umask (the unit's "
         "*UMask=0007* included), so that the collector, which runs as another user "
         "(*prometheus* on Debian), reads it after a scheduled run, a hand run and a cron run "
         "alike; it holds counts and times, nothing secret and nothing of a patient. For "
         "Debian's collector: _/var/lib/prometheus/node-exporter/labtransfer.prom_ (the "
         "scheduled run needs *ReadWritePaths=* for that folder in a drop-in). Alerting rules "
         "for Prometheus over it, tried with *promtool test rules*: "
         "_/usr/share/doc/labtransfer/examples/labtransfer.rules.yml_; they fire on a night "
         "ending with 75 or 1, a night that never ran, and a file that is no longer written or "
         "read.",
     .example = "/var/lib/prometheus/node-exporter/labtransfer.prom",
     .dailyOnly = true},
};

/// What a value of `key` must be, as a refusal and the documents say it.
std::string Expected(const OptionalKey& key) {
    if (key.expected != nullptr)
        return key.expected;
    return "a whole number from " + std::to_string(key.least) + " to " + std::to_string(key.most);
}

[[noreturn]] void BadSetting(const std::string& iniFile, const OptionalKey& key,
                             const std::string& value) {
    throw EIBClientError(SettingsFileShown(iniFile) + ": " + key.name + " must be " +
                             Expected(key) + ", not \"" + value + "\"",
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
        keys.push_back({.Name = key.name,
                        .Help = key.help,
                        .Manual = key.manual,
                        .Example = key.example,
                        .NamesAPath = true});
    // The defaults are those of a FileSettings that no file has set.
    const FileSettings defaults;
    for (const OptionalKey& key : kOptionalKeys) {
        std::string shown = key.number != nullptr ? std::to_string(defaults.*key.number)
                            : key.flag != nullptr ? (defaults.*key.flag ? "yes" : "no")
                                                  : defaults.*key.path;
        if (shown.empty())
            shown = "none";
        const bool path = key.path != nullptr;
        keys.push_back({.Name = key.name,
                        .Help = key.help,
                        .Manual = key.manual != nullptr ? key.manual : key.help,
                        .Default = shown,
                        .Expected = Expected(key),
                        .Example = key.example != nullptr ? key.example : shown,
                        .NamesAPath = path,
                        .DailyOnly = key.dailyOnly});
    }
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
