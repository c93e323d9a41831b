/*
 * Reads two small state files, turns them into the list of days a run has to copy, and writes the
 * files back. The two readers never throw away a difficulty: it travels in the Problem and
 * Unusable fields to PlanNightlyDays, which answers by widening the range and adding a warning.
 * The planner itself touches no file, so it depends on its arguments alone. Dates are compared and
 * moved as sys_days, a plain count of days, and kept as year_month_day for printing.
 */
#include "daily/catch_up.h"

#include "platform/file_io.h"
#include "platform/text_lines.h"
#include "transfer/iso_day.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

using namespace std::chrono;

namespace {

/// The state files are ours and small; anything larger is not one of them.
constexpr std::size_t kStateFileLimit = 64 * 1024;

/// A state file's text, or nothing with the reason (naming the file) in problem; no file
/// at all is neither.
std::optional<std::string> ReadStateFile(const std::string& file, std::string& problem,
                                         bool& missing) {
    struct stat status {};
    // Only ENOENT counts as missing. A file hidden by a permission error goes on to the read,
    // which reports it, and so does a dangling link, since lstat looks at the link itself. Taking
    // either for a first run would silently drop missed nights.
    missing = lstat(file.c_str(), &status) != 0 && errno == ENOENT;
    if (missing)
        return std::nullopt;
    std::string text;
    if (const std::string why = platform::ReadRegularFile(file, kStateFileLimit, text);
        !why.empty()) {
        problem = file + " " + why;
        return std::nullopt;
    }
    return text;
}

sys_days Days(year_month_day day) {
    return sys_days{day};
}

year_month_day DaysBefore(year_month_day day, int count) {
    return year_month_day{Days(day) - days{count}};
}

} // namespace

std::string DaysText(const std::vector<year_month_day>& days) {
    std::string text;
    // Each pass takes one unbroken run of days, from i to last, and then jumps past it. The days
    // must be ascending and without repeats, or a run is split: a repeated day is not one day
    // after itself.
    for (std::size_t i = 0; i < days.size();) {
        std::size_t last = i;
        while (last + 1 < days.size() &&
               Days(days[last + 1]) == Days(days[last]) + std::chrono::days{1})
            ++last;
        if (!text.empty())
            text += ", ";
        text += IsoDay(days[i]) + (last > i ? " to " + IsoDay(days[last]) : std::string{});
        i = last + 1;
    }
    return text;
}

std::string ChooseStateDirectory(const std::string& option, const char* stateDirectoryVariable) {
    if (!option.empty())
        return option;
    if (stateDirectoryVariable == nullptr)
        return {};
    const std::string listed = stateDirectoryVariable;
    // Without a colon find gives npos and substr keeps the whole value. "/a:/b" gives "/a", and a
    // value that begins with a colon gives an empty name, which means no state directory.
    return listed.substr(0, listed.find(':'));
}

LastDayReading ReadLastCompletedDay(const std::string& directory) {
    const std::string file = directory + "/" + kLastDayFileName;
    LastDayReading reading;
    bool missing = false;
    const std::optional<std::string> text = ReadStateFile(file, reading.Problem, missing);
    // Problem is still empty here when the file is missing and filled when it could not be read;
    // the planner tells a first run from a lost record by that alone.
    if (!text)
        return reading;
    const std::vector<std::string_view> lines = platform::Lines(*text);
    // A second line makes the whole file unusable, even if the first one is a day: the file holds
    // one record, and guessing which line counts could skip nights.
    reading.Day = lines.size() == 1 ? ParseIsoDay(lines.front()) : std::nullopt;
    if (!reading.Day)
        reading.Problem = file + " does not hold a day (YYYY-MM-DD)";
    return reading;
}

std::string WriteLastCompletedDay(const std::string& directory, year_month_day day) {
    return platform::ReplaceFileDurably(directory, kLastDayFileName, IsoDay(day) + "\n");
}

FailedDaysReading ReadFailedDays(const std::string& directory) {
    const std::string file = directory + "/" + kFailedDaysFileName;
    FailedDaysReading reading;
    bool missing = false;
    const std::optional<std::string> text = ReadStateFile(file, reading.Problem, missing);
    if (!text) {
        // A missing file is an ordinary empty record; one that is there but unreadable may have
        // held days, so the planner must widen its range.
        reading.Unusable = !missing;
        return reading;
    }
    std::string badLines;
    const std::vector<std::string_view> lines = platform::Lines(*text);
    // Counted from 1 and including blank lines, so the numbers in Problem match what an editor
    // shows.
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string_view line = lines[number - 1];
        if (line.empty())
            continue;
        if (const std::optional<year_month_day> day = ParseIsoDay(line)) {
            reading.Days.push_back(*day);
            continue;
        }
        // Copied into a string of its own, because the text read from the file ends with this
        // function.
        reading.UnreadLines.emplace_back(line);
        badLines += (badLines.empty() ? "" : ", ") + std::to_string(number);
    }
    std::sort(reading.Days.begin(), reading.Days.end());
    reading.Days.erase(std::unique(reading.Days.begin(), reading.Days.end()), reading.Days.end());
    if (reading.UnreadLines.empty())
        return reading;
    // Reached only when some line was not a day, so an empty file or one of blank lines stays
    // usable with no days. One good line among bad ones is enough to keep the file usable.
    reading.Unusable = reading.Days.empty();
    const bool one = reading.UnreadLines.size() == 1;
    reading.Problem = reading.Unusable
                          ? file + " holds no day (YYYY-MM-DD), only " +
                                (one ? "a line that is not one" : "lines that are not one")
                          : file + ": " + (one ? "line " : "lines ") + badLines +
                                (one ? " is not a day" : " are not days") + " (YYYY-MM-DD)";
    return reading;
}

std::string WriteFailedDays(const std::string& directory, std::vector<year_month_day> days,
                            const std::vector<std::string>& unreadLines) {
    // std::unique removes only neighbouring repeats, so the sort has to come first.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    std::string text;
    for (const year_month_day day : days)
        text += IsoDay(day) + "\n";
    for (const std::string& line : unreadLines)
        text += line + "\n";
    return platform::ReplaceFileDurably(directory, kFailedDaysFileName, text);
}

std::vector<year_month_day> DaysFrom(year_month_day first, year_month_day last) {
    std::vector<year_month_day> covered;
    // Stepping through sys_days carries over month and year ends without special cases.
    for (sys_days day = Days(first); day <= Days(last); day += days{1})
        covered.push_back(year_month_day{day});
    return covered;
}

year_month_day CatchUpFirstDay(std::optional<year_month_day> lastDay, year_month_day today,
                               int catchUpDays) {
    // PlanNightlyDays deals with a last day after today before it calls this, so from there only
    // an absent day or today itself ends here.
    if (!lastDay || Days(*lastDay) >= Days(today))
        return today;
    const sys_days afterLast = Days(*lastDay) + days{1};
    const sys_days earliest = Days(today) - days{catchUpDays};
    // The later of the two wins. With the last run on 2026-12-10, today 2026-12-16 and catchUpDays
    // 3, the candidates are the 11th and the 13th, and the 13th is taken; with 10 they are the
    // 11th and the 6th, and the 11th is taken. With 0 the result is today.
    return year_month_day{afterLast > earliest ? afterLast : earliest};
}

namespace {

/// The run started on the day before the server's by its own clock: before midnight, the
/// server's day being read after it (or the server's clock being a little ahead).
bool StartedTheDayBefore(year_month_day startedOn, year_month_day today) {
    return Days(startedOn) + days{1} == Days(today);
}

/// Every day from lookFirst to today, and the day the run started on when it started the day
/// before: what either plan covers once it knows where its look-back begins.
std::vector<year_month_day> DaysUpToToday(year_month_day lookFirst, year_month_day today,
                                          year_month_day startedOn) {
    // Matters only when the look-back would begin today; any earlier beginning already includes
    // yesterday.
    if (StartedTheDayBefore(startedOn, today) && Days(startedOn) < Days(lookFirst))
        lookFirst = startedOn;
    return DaysFrom(lookFirst, today);
}

/// The warning for a state file that leaves the run to cover the whole window.
std::string WholeWindow(const std::string& why, year_month_day reach, year_month_day today,
                        int catchUpDays, const char* lost) {
    if (catchUpDays == 0)
        return why + "; CatchUpDays=0, so only " + IsoDay(today) + " is covered";
    return why + "; the whole CatchUpDays window (" + IsoDay(reach) + " to " + IsoDay(today) +
           ") is covered, so that no " + lost + " is lost";
}

} // namespace

NightlyDays PlanNightlyDays(const LastDayReading& last, const FailedDaysReading& failed,
                            year_month_day today, year_month_day startedOn, int catchUpDays,
                            int lookBackDays) {
    NightlyDays plan;
    // The oldest day the catch-up may begin on. The look-back can still go further, as it is
    // counted from the first day chosen below.
    const year_month_day reach = DaysBefore(today, catchUpDays);
    year_month_day first = today;
    if (!last.Problem.empty()) {
        first = reach;
        plan.Warnings.push_back(
            WholeWindow(last.Problem, reach, today, catchUpDays, "missed night"));
    } else if (last.Day && Days(*last.Day) > Days(today)) {
        // The clock that wrote it was ahead: which nights were missed since is not known.
        first = reach;
        plan.Warnings.push_back(WholeWindow(
            "the last completed run is recorded for " + IsoDay(*last.Day) +
                ", after the server's current day " + IsoDay(today) + " (a clock was ahead)",
            reach, today, catchUpDays, "missed night"));
    } else {
        first = CatchUpFirstDay(last.Day, today, catchUpDays);
        // True only when the limit cut days off. In the case of the 10th, the 16th and 3 days,
        // first is the 13th, and the warning names the days up to the 12th.
        if (last.Day && Days(first) > Days(*last.Day) + days{1})
            plan.Warnings.push_back("the last completed run was for " + IsoDay(*last.Day) +
                                    "; the days up to " + IsoDay(DaysBefore(first, 1)) +
                                    " lie more than CatchUpDays=" + std::to_string(catchUpDays) +
                                    " days back and are not copied (RangeTransfer can copy them)");
    }
    if (failed.Unusable) {
        // Overrides whatever the last completed day gave, as the lost failed days may lie anywhere
        // in the window.
        first = reach;
        plan.Warnings.push_back(
            WholeWindow(failed.Problem, reach, today, catchUpDays, "test that failed"));
    } else if (!failed.Problem.empty()) {
        plan.Warnings.push_back(failed.Problem +
                                "; the days of its other lines are covered, and those lines are "
                                "kept in it for a person to mend");
    }
    const year_month_day lookFirst = DaysBefore(first, lookBackDays);

    for (const year_month_day day : failed.Days) {
        // Tested before the age limit, so that a day older than reach but inside the look-back is
        // covered and not reported as given up.
        if (Days(day) >= Days(lookFirst) && Days(day) <= Days(today))
            continue; // covered anyway
        if (Days(day) > Days(today)) {
            plan.KeptFailedDays.push_back(day);
            plan.Warnings.push_back("tests of " + IsoDay(day) +
                                    " failed in an earlier run, and that day lies after the "
                                    "server's current day " +
                                    IsoDay(today) + "; it is not covered now, and kept for later");
        } else if (Days(day) < Days(reach)) {
            // Such a day goes into neither Days nor KeptFailedDays, so this warning is the plan's
            // only trace of it.
            plan.Warnings.push_back(
                "tests of " + IsoDay(day) + " failed in an earlier run and were not copied; " +
                "that day now lies more than CatchUpDays=" + std::to_string(catchUpDays) +
                " days back and is not covered again (DailyTransfer --from " + IsoDay(day) +
                " --to " + IsoDay(day) + ", or RangeTransfer, can copy them)");
        } else {
            // Added alone, without the days between it and the look-back. With today 2026-12-16,
            // catchUpDays 14, the last run on the 15th and a look-back of 1, a failed 5th gives
            // the 5th, 15th and 16th.
            plan.Days.push_back(day);
        }
    }
    const std::vector<year_month_day> lookedBack = DaysUpToToday(lookFirst, today, startedOn);
    plan.Days.insert(plan.Days.end(), lookedBack.begin(), lookedBack.end());
    // Repeats can occur: with no look-back, yesterday may come in both as a failed day and as the
    // day the run started on.
    std::sort(plan.Days.begin(), plan.Days.end());
    plan.Days.erase(std::unique(plan.Days.begin(), plan.Days.end()), plan.Days.end());
    return plan;
}

std::vector<year_month_day> PlanDaysWithoutState(year_month_day today, year_month_day startedOn,
                                                 int lookBackDays) {
    return DaysUpToToday(DaysBefore(today, lookBackDays), today, startedOn);
}

std::string NextRunWithout(const LastDayReading& last, year_month_day today, int catchUpDays) {
    // The same two conditions that make PlanNightlyDays take the whole window for a last-day
    // record; keep them in step, or this phrase promises something the next run does not do.
    const bool window = !last.Problem.empty() || (last.Day && Days(*last.Day) > Days(today));
    if (window && catchUpDays > 0)
        return "the next run covers the whole CatchUpDays window (" + std::to_string(catchUpDays) +
               " days) again";
    // With catchUpDays 0 the window shrinks to the day of the run, so an unusable record ends up
    // like an absent one.
    if (window || !last.Day)
        return "the next run finds no earlier run and covers only its own day";
    return "the next run covers the days after " + IsoDay(*last.Day) + " again";
}
