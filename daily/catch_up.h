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
    /// The lines that hold no day (a bad line, a truncated last line), as they stand: written
    /// back with the file, so that a day that could not be read is never rewritten away.
    std::vector<std::string> UnreadLines;
    /// Why the file, or some of its lines, could not be used; empty otherwise.
    std::string Problem;
    /// No day at all could be read from a file that is there (it cannot be read, or none of
    /// its lines is a day): which days it held is not known.
    bool Unusable = false;
};

/// Reads directory/failed-days: a "YYYY-MM-DD" a line (LF or CR LF), blank lines passed
/// over. No file: no days. The days of the lines that are days are kept; the other lines are
/// named in Problem and kept in UnreadLines; a file that cannot be read, or holds no day but
/// other lines, is Unusable.
FailedDaysReading ReadFailedDays(const std::string& directory);

/// Writes the days (in any order, repeats allowed), then the unread lines as they stand, into
/// directory/failed-days durably. Returns the reason of a failure, empty on success.
std::string WriteFailedDays(const std::string& directory,
                            std::vector<std::chrono::year_month_day> days,
                            const std::vector<std::string>& unreadLines = {});

/// Every day from first to last, both included, ascending; none when first is after last.
std::vector<std::chrono::year_month_day> DaysFrom(std::chrono::year_month_day first,
                                                  std::chrono::year_month_day last);

/// The first day a catch-up covers, up to and including today: the day after the last
/// completed run, but never more than catchUpDays days before today; today itself when there
/// was no run, or the last run was today.
std::chrono::year_month_day CatchUpFirstDay(std::optional<std::chrono::year_month_day> lastDay,
                                            std::chrono::year_month_day today, int catchUpDays);

/// The days one nightly run covers, and what it has to say about the way it chose them.
struct NightlyDays {
    std::vector<std::chrono::year_month_day> Days; ///< ascending, each once; today is last
    std::vector<std::string> Warnings;             ///< whole sentences, no line end
    /// Recorded failed days that this run does not cover but a later one may (they lie after
    /// the server's current day): written back, not dropped.
    std::vector<std::chrono::year_month_day> KeptFailedDays;
};

/// The days a nightly run covers, from the state it found: every day from the first day of
/// the catch-up to today, the lookBackDays days before that first day, and each recorded
/// failed day before them that lies within catchUpDays of today. No state at all (the first
/// run): today and the look-back. A last-day file that is there but unusable, or that names
/// a day after today (a clock that was ahead), or a failed-days file from which no day can
/// be read: the whole catchUpDays window, so that no missed night and no failed test is lost
/// (nothing is copied twice). And always the day the run started on by its own clock
/// (startedOn, local time) when that is the day before today: the run started before
/// midnight, and the server's day was read after it.
NightlyDays PlanNightlyDays(const LastDayReading& last, const FailedDaysReading& failed,
                            std::chrono::year_month_day today,
                            std::chrono::year_month_day startedOn, int catchUpDays,
                            int lookBackDays);

/// The days a run without a state directory covers: today (the server's current day) and the
/// lookBackDays days before it, and the day the run started on by its own clock when that is
/// the day before today, as PlanNightlyDays has it. Ascending, each once.
std::vector<std::chrono::year_month_day> PlanDaysWithoutState(std::chrono::year_month_day today,
                                                              std::chrono::year_month_day startedOn,
                                                              int lookBackDays);

/// What the next nightly run does when this run's day cannot be recorded, as a phrase.
std::string NextRunWithout(const LastDayReading& last, std::chrono::year_month_day today,
                           int catchUpDays);

/// Days as a reader takes them in: "2026-12-01, 2026-12-14 to 2026-12-16".
std::string DaysText(const std::vector<std::chrono::year_month_day>& days);
