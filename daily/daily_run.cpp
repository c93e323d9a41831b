#include "daily/daily_run.h"

#include "daily/catch_up.h"
#include "platform/win1251.h"

#include <cstdio>
#include <optional>
#include <ostream>

using namespace std::chrono;

std::string FailedAnalysisLine(const AnalysisFailure& failure) {
    std::string message = platform::TextToUtf8(failure.Message);
    // One line per test: a multi-line server text is joined.
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    return "DailyTransfer: test not copied: card " + std::to_string(failure.Nom) + ", type code " +
           std::to_string(failure.Codis) + ", day " + IsoDay(failure.Day.Ymd()) + ", indicator \"" +
           platform::Win1251ToUtf8(failure.IndicatorName) + "\": " + message + "\n";
}

TransferOptions DailyTransferOptions(std::ostream& failures, int& failedAnalyses) {
    TransferOptions options;
    options.DateFilter = TDateFilter::ServerToday;
    options.MatchPatronymic = false;
    // A failed test is skipped so that the rest of the day is still copied, but it is
    // reported: a scheduler must learn that some results were not copied.
    options.OnTestFailed = [&failures, &failedAnalyses](const AnalysisFailure& failure) {
        ++failedAnalyses;
        failures << FailedAnalysisLine(failure) << std::flush;
        // A line that could not be written is passed over; the next one is tried again.
        failures.clear();
    };
    return options;
}

namespace {

/// The laboratory server's current day, in a short read-only transaction of its own, so that
/// the run's own transactions start as the transfer starts them.
year_month_day ServerToday(TDM& dm) {
    TIBTransaction transaction;
    transaction.SetDefaultDatabase(&dm.IBDatabase2);
    transaction.Params = {"read", "read_committed", "rec_version", "nowait"};
    transaction.StartTransaction();
    TIBSQL today;
    today.SetDatabase(&dm.IBDatabase2);
    today.SetTransaction(&transaction);
    today.SetSQL("select current_date as today from rdb$database");
    today.ExecQuery();
    const year_month_day day = today.FieldByName("today").AsDate().Ymd();
    today.Close();
    transaction.Commit();
    return day;
}

/// The period after the last completed run, with the problems of the state on the way.
void ChooseCatchUpPeriod(TDM& dm, const DailyRunSetup& setup, const DailyLog& log,
                         TransferOptions& options, DailyRunOutcome& outcome) {
    std::string problem;
    const int catchUpDays = ReadCatchUpDays(setup.SettingsFile, problem);
    if (!problem.empty())
        log(platform::Priority::Warning, "DailyTransfer: " + problem + "\n");
    const year_month_day today = ServerToday(dm);
    LastDayReading last = ReadLastCompletedDay(setup.StateDirectory);
    if (!last.Problem.empty())
        log(platform::Priority::Warning, "DailyTransfer: " + last.Problem +
                                             "; taken as no earlier run, so only " + IsoDay(today) +
                                             " is covered\n");
    if (last.Day && sys_days{*last.Day} > sys_days{today}) {
        log(platform::Priority::Warning,
            "DailyTransfer: the last completed run is recorded for " + IsoDay(*last.Day) +
                ", after the server's current day " + IsoDay(today) +
                "; taken as no earlier run, so only " + IsoDay(today) + " is covered\n");
        last.Day.reset();
    }
    const year_month_day first = CatchUpFirstDay(last.Day, today, catchUpDays);
    if (last.Day && sys_days{first} > sys_days{*last.Day} + days{1})
        log(platform::Priority::Warning,
            "DailyTransfer: the last completed run was for " + IsoDay(*last.Day) +
                "; the days up to " + IsoDay(year_month_day{sys_days{first} - days{1}}) +
                " lie more than CatchUpDays=" + std::to_string(catchUpDays) +
                " days back and are not copied (RangeTransfer can copy them)\n");
    options.DateFilter = TDateFilter::Period;
    options.FirstDay = first;
    options.LastDay = today;
    outcome.FirstDay = first;
    outcome.LastDay = today;
    outcome.DaysKnown = true;
}

} // namespace

DailyRunOutcome DailyRun(TDM& dm, const DailyRunSetup& setup, const DailyLog& log,
                         DailyStage& stage) {
    const steady_clock::time_point start = steady_clock::now();
    DailyRunOutcome outcome;
    stage = DailyStage::Connecting;
    dm.OpenConnections(setup.SettingsFile);
    // From here on a failure is no failed attach, whatever the statement.
    stage = DailyStage::Copying;

    TransferOptions options;
    options.DateFilter = TDateFilter::ServerToday;
    options.MatchPatronymic = false;
    options.CopyLateResults = dm.Settings.CopyLateResults;
    // A failed test is skipped so that the rest is still copied, but it is reported: a
    // scheduler must learn that some results were not copied.
    options.OnTestFailed = [&log, &outcome](const AnalysisFailure& failure) {
        ++outcome.FailedAnalyses;
        log(platform::Priority::Warning, FailedAnalysisLine(failure));
    };
    if (!setup.StateDirectory.empty())
        ChooseCatchUpPeriod(dm, setup, log, options, outcome);

    outcome.Summary = TransferAnalyses(dm, options);
    stage = DailyStage::Closing;
    dm.CloseConnections();
    stage = DailyStage::Completed;

    // Only a completed run moves the day on: after an error the next run covers these days
    // again, and the duplicate check keeps it from copying anything twice.
    if (outcome.DaysKnown) {
        if (const std::string problem =
                WriteLastCompletedDay(setup.StateDirectory, outcome.LastDay);
            !problem.empty())
            log(platform::Priority::Warning,
                "DailyTransfer: the day of this run could not be recorded (" + problem +
                    "); the next run covers these days again\n");
    }
    outcome.Seconds = duration<double>(steady_clock::now() - start).count();
    return outcome;
}

std::string SummaryLine(const DailyRunOutcome& outcome) {
    std::string days;
    if (!outcome.DaysKnown) {
        days = "the server's current day";
    } else {
        const long count = (sys_days{outcome.LastDay} - sys_days{outcome.FirstDay}).count() + 1;
        days = std::to_string(count) + " (" + IsoDay(outcome.FirstDay) +
               (count > 1 ? " to " + IsoDay(outcome.LastDay) : std::string{}) + ")";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", outcome.Seconds);
    const TransferSummary& s = outcome.Summary;
    return "DailyTransfer: run completed: days covered " + days + ", tests seen " +
           std::to_string(s.AnalysesSeen) + ", tests copied " + std::to_string(s.AnalysesCopied) +
           ", rows written " + std::to_string(s.RowsWritten) + ", tests failed " +
           std::to_string(s.AnalysesFailed) + ", seconds " + seconds + "\n";
}
