#pragma once
// The catch-up of missed nights: the server day of the last completed run, kept in a state
// directory, and the days a run covers after it.

#include <chrono>
#include <optional>
#include <string>

/// The state file's name inside the state directory.
inline constexpr const char* kLastDayFileName = "last-completed-day";
/// CatchUpDays when Reg.INI does not set it.
inline constexpr int kDefaultCatchUpDays = 31;
/// The largest CatchUpDays taken; more is refused as a mistyped value.
inline constexpr int kMostCatchUpDays = 3660;

/// The state directory of a run: the option when given, else the first directory of
/// STATE_DIRECTORY (systemd may list several, separated by ":"); empty for none.
std::string ChooseStateDirectory(const std::string& option, const char* stateDirectoryVariable);

/// What the state file said.
struct LastDayReading {
    std::optional<std::chrono::year_month_day> Day; ///< absent when there is none to use
    std::string Problem; ///< why a file that exists could not be used; empty otherwise
};

/// Reads the day of the last completed run from directory/last-completed-day ("YYYY-MM-DD"
/// and a line end). No file: no day and no problem, the first run. A file that cannot be read
/// or holds anything else: no day and the reason.
LastDayReading ReadLastCompletedDay(const std::string& directory);

/// Writes the day into directory/last-completed-day so that the old day or the new one is
/// there whatever happens: the text goes to a temporary file beside it, is flushed to disk,
/// then renamed over the old file, and the directory is flushed. Returns the reason of a
/// failure, empty on success.
std::string WriteLastCompletedDay(const std::string& directory, std::chrono::year_month_day day);

/// CatchUpDays from section "options" of the settings file: the default when missing; a value
/// that is not a whole number from 0 to kMostCatchUpDays gives the default and a problem.
int ReadCatchUpDays(const std::string& settingsFile, std::string& problem);

/// The first day a run covers, up to and including today: the day after the last completed
/// run, but never more than catchUpDays days before today; today itself when there was no
/// run, or the last run was today.
std::chrono::year_month_day CatchUpFirstDay(std::optional<std::chrono::year_month_day> lastDay,
                                            std::chrono::year_month_day today, int catchUpDays);

/// A day as "YYYY-MM-DD".
std::string IsoDay(std::chrono::year_month_day day);

/// "YYYY-MM-DD" read back; nothing for any other text or an impossible day.
std::optional<std::chrono::year_month_day> ParseIsoDay(const std::string& text);
