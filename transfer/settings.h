#pragma once
// Reg.INI: every key of section "options", read in one pass and checked in one place.

#include <string>
#include <string_view>
#include <vector>

/// The settings file's name, beside the executable.
inline constexpr const char* kSettingsFileName = "Reg.INI";

/// CatchUpDays when Reg.INI does not set it.
inline constexpr int kDefaultCatchUpDays = 31;
/// The largest CatchUpDays taken; more is refused as a mistyped value.
inline constexpr int kMostCatchUpDays = 3660;
/// The largest LookBackDays taken.
inline constexpr int kMostLookBackDays = 366;
/// ReportDays when Reg.INI does not set it.
inline constexpr int kDefaultReportDays = 90;
/// The largest ReportDays taken.
inline constexpr int kMostReportDays = 3660;

/// Every key of Reg.INI's section "options". An optional key that is absent keeps its
/// default, with which the programs behave as they always did.
struct FileSettings {
    std::string DBPath;     ///< patient database, handed to the client library unchanged
    std::string DBPath_lab; ///< laboratory database, likewise

    bool CopyLateResults = false; ///< CopyLateResults: also copy results added to copied tests
    int ConnectTimeout = 30;      ///< ConnectTimeout: seconds a connect may take
    int ServerTimeout = 120;      ///< ServerTimeout: seconds one server request may go unanswered
    int LockTimeout = 60;         ///< LockTimeout: seconds all the waits for one test may take
    /// CatchUpDays: how many days back a nightly run with a state directory may reach.
    int CatchUpDays = kDefaultCatchUpDays;
    /// LookBackDays: server days before its first day that a nightly run covers again.
    int LookBackDays = 0;
    /// ReportDirectory: the absolute folder where every run leaves its report; empty: none.
    std::string ReportDirectory;
    /// ReportDays: how many days a report in ReportDirectory is kept.
    int ReportDays = kDefaultReportDays;
    /// MetricsFile: the absolute file a daily run replaces with its metrics; empty: none.
    std::string MetricsFile;

    /// One warning for each key of section "options" that no program reads, naming it and
    /// the nearest key that is read ("FILE: unknown key LookBackDay in [options] is ignored
    /// (the nearest known key is LookBackDays)"): a misspelled key leaves its default in
    /// force, and nothing else would tell.
    std::vector<std::string> KeyWarnings;
};

/// What one open needs: the keys of Reg.INI and the credentials that serve both connections
/// (read by ReadCredentials, transfer/credentials.h).
struct TransferSettings : FileSettings {
    std::string UserName = "sysdba";
    std::string Password;       ///< no built-in value; never printed or logged
    bool PasswordGiven = false; ///< some source supplied a password (possibly empty)
    /// Where the password came from, as a hint names it ("ISC_PASSWORD", "the file F
    /// (LABTRANSFER_PASSWORD_FILE)", ...); empty when no source gave one.
    std::string PasswordSource;
    /// The password given was empty. Kept apart, as the password itself is wiped once the
    /// connections are attached, and an empty one and a wrong one are mended differently.
    bool PasswordEmpty = false;
    /// The password files read that held none (an empty first line), as messages name them.
    std::vector<std::string> EmptyPasswordFiles;
};

/// A Reg.INI value as UTF-8: a value that is valid UTF-8 is taken as it is, any other as
/// the WIN1251 bytes of a file written on Windows, and converted.
std::string SettingsText(std::string_view value);

/// Reads section "options" of the given file in one pass: DBPath and DBPath_lab (anything
/// missing reads as the empty text; values pass through SettingsText) and every optional key.
/// A bad value of an optional key, or a ServerTimeout not longer than LockTimeout, raises
/// EIBClientError "FILE: KEY must be ...", naming the file really read. A key it does not
/// know is a warning in KeyWarnings.
FileSettings ReadSettingsFile(const std::string& iniFile);

/// ReadSettingsFile into the file part of settings; the credentials stay as they are.
void ReadSettings(const std::string& iniFile, TransferSettings& settings);

/// A key of section "options" as --help, the manual pages and the shipped Reg.INI describe it.
struct KeyHelp {
    std::string Name{};
    std::string Help{};      ///< --help's words and Reg.INI's comment, one paragraph
    std::string Manual{};    ///< the manual page's words, in scdoc's markup
    std::string Default{};   ///< the value in force when the key is absent ("31", "no", "none");
                             ///< empty for DBPath and DBPath_lab, which a run needs
    std::string Expected{};  ///< what a value must be, as a refusal says it; empty for the two
    std::string Example{};   ///< the value the shipped Reg.INI shows
    bool NamesAPath = false; ///< the value is a database, folder or file name
    bool DailyOnly = false;  ///< read by DailyTransfer alone
};

/// Every key of section "options", in the order --help lists them: the two names, then each
/// optional key from the same table that reads and checks it.
std::vector<KeyHelp> SettingsKeysHelp();

/// The key that `name` comes nearest to, by edit distance (letters inserted, removed, changed
/// or two neighbours swapped), ASCII case aside as the settings reader compares names: DBPath,
/// DBPath_lab and the optional keys, the first of the nearest in that order.
std::string NearestSettingsKey(std::string_view name);

/// The full name of Reg.INI beside the running executable.
std::string SettingsFilePath();

/// The settings file as a message names it: the file really read, symbolic links resolved
/// (the package puts a link beside the program), or the name as given when it cannot be.
std::string SettingsFileShown(const std::string& settingsFile);
