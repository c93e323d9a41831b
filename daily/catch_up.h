#pragma once
// The days a nightly run covers: the nights missed since the last completed run, the days
// that still hold a test that failed, and the look-back; and the state kept for them in a
// state directory between runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

/// The state file of the last completed run's server day.
inline constexpr const char* kLastDayFileName = "last-completed-day";
/// The state file of the days that still hold a test whose copy failed, one day a line.
inline constexpr const char* kFailedDaysFileName = "failed-days";

/// The state directory of a run: the option when given, else the first directory of
/// STATE_DIRECTORY (systemd may list several, separated by ":"); empty for none.
std::string ChooseStateDirectory(const std::string& option, const char* stateDirectoryVariable);

/// What the state file of the last completed day said.
struct LastDayReading {
    std::optional<std::chrono::year_month_day> Day; ///< absent when there is none to use
    std::string Problem; ///< why a file that is there could not be used; empty otherwise
};

/// Reads directory/last-completed-day ("YYYY-MM-DD" and a line end, LF or CR LF). No file:
/// no day and no problem, the first run. A file that cannot be read or holds anything else:
/// no day and the reason, naming the file.
LastDayReading ReadLastCompletedDay(const std::string& directory);

/// Writes the day into directory/last-completed-day durably (the old day or the new one is
/// there whatever happens). Returns the reason of a failure, empty on success.
std::string WriteLastCompletedDay(const std::string& directory, std::chrono::year_month_day day);

/// What the state file of the failed days said.
struct FailedDaysReading {
    std::vector<std::chrono::year_month_day> Days; ///< ascending, each once
    std::string Problem; ///< why a file that is there could not be used; empty otherwise
};

/// Reads directory/failed-days: a "YYYY-MM-DD" a line (LF or CR LF). No file: no days. A file
/// that cannot be read or holds anything else is taken as no days, with the reason.
FailedDaysReading ReadFailedDays(const std::string& directory);

/// Writes the days (in any order, repeats allowed) into directory/failed-days durably.
/// Returns the reason of a failure, empty on success.
std::string WriteFailedDays(const std::string& directory,
                            std::vector<std::chrono::year_month_day> days);

/// The first day a catch-up covers, up to and including today: the day after the last
/// completed run, but never more than catchUpDays days before today; today itself when there
/// was no run, or the last run was today.
std::chrono::year_month_day CatchUpFirstDay(std::optional<std::chrono::year_month_day> lastDay,
                                            std::chrono::year_month_day today, int catchUpDays);

/// The days one nightly run covers, and what it has to say about the way it chose them.
struct NightlyDays {
    std::vector<std::chrono::year_month_day> Days; ///< ascending, each once; today is last
    std::vector<std::string> Warnings;             ///< whole sentences, no line end
};

/// The days a nightly run covers, from the state it found: every day from the first day of
/// the catch-up to today, the lookBackDays days before that first day, and each recorded
/// failed day before them that lies within catchUpDays of today. No state at all (the first
/// run): today and the look-back. A last-day file that is there but unusable: the whole
/// catchUpDays window, so that no missed night is lost (nothing is copied twice).
NightlyDays PlanNightlyDays(const LastDayReading& last, const FailedDaysReading& failed,
                            std::chrono::year_month_day today, int catchUpDays, int lookBackDays);

/// What the next nightly run does when this run's day cannot be recorded, as a phrase.
std::string NextRunWithout(const LastDayReading& last, std::chrono::year_month_day today,
                           int catchUpDays);

/// A day as "YYYY-MM-DD".
std::string IsoDay(std::chrono::year_month_day day);

/// Days as a reader takes them in: "2026-12-01, 2026-12-14 to 2026-12-16".
std::string DaysText(const std::vector<std::chrono::year_month_day>& days);

/// "YYYY-MM-DD" read back; nothing for any other text or an impossible day.
std::optional<std::chrono::year_month_day> ParseIsoDay(const std::string& text);
