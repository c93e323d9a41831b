#include "daily/daily_run.h"

#include "daily/catch_up.h"
#include "platform/win1251.h"
#include "transfer/analysis_report.h"
#include "transfer/iso_day.h"
#include "transfer/metrics_file.h"
#include "transfer/record_comparison.h"
#include "transfer/report_directory.h"
#include "transfer/statements.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace std::chrono;

void Tell(const DailyLog& log, platform::Priority priority, const std::string& sentence) {
    log(priority, "DailyTransfer: " + sentence + "\n");
}

void Warn(const DailyLog& log, const std::string& sentence) {
    Tell(log, platform::Priority::Warning, sentence);
}

std::string FailedAnalysisLine(const AnalysisFailure& failure) {
    // One line per test, as the report has it: a multi-line server text, or a name with a line
    // break, is joined.
    return "DailyTransfer: test not copied: card " + std::to_string(failure.Nom) + ", type code " +
           std::to_string(failure.Codis) + ", day " + IsoDay(failure.Day.Ymd()) + ", indicator \"" +
           OneLineText(platform::Win1251ToUtf8(failure.IndicatorName)) +
           "\": " + OneLineText(platform::TextToUtf8(failure.Message)) + "\n";
}

TransferOptions DailyTransferOptions(const FileSettings& settings, const DailyLog& log,
                                     DailyRunOutcome& outcome) {
    TransferOptions options;
    options.DateFilter = TDateFilter::ServerToday;
    options.MatchPatronymic = false;
    options.CopyLateResults = settings.CopyLateResults;
    // Every run says where the record no longer agrees with the laboratory: the copy itself
    // never changes what the record holds.
    options.CompareWithRecord = true;
    // A failed test is skipped so that the rest is still copied, but it is reported: a
    // scheduler must learn that some results were not copied.
    options.OnTestFailed = [&log, &outcome](const AnalysisFailure& failure) {
        ++outcome.FailedAnalyses;
        outcome.FailedDays.push_back(failure.Day.Ymd());
        log(platform::Priority::Warning, FailedAnalysisLine(failure));
    };
    // Heard even when nobody reads a report, so that the summary's counts tell a missing card
    // from a card of another name.
    options.OnTestExamined = [](const ExaminedAnalysis&) {};
    return options;
}

year_month_day LaboratoryServerToday(TransferConnections& connections) {
    TIBTransaction transaction;
    transaction.SetDefaultDatabase(&connections.IBDatabase2);
    transaction.Params = {"read", "read_committed", "rec_version", "nowait"};
    transaction.StartTransaction();
    TIBSQL today;
    today.SetDatabase(&connections.IBDatabase2);
    today.SetTransaction(&transaction);
    today.SetSQL(transfer_sql::kLaboratoryToday);
    today.ExecQuery();
    const year_month_day day = today.FieldByName("today").AsDate().Ymd();
    today.Close();
    transaction.Commit();
    return day;
}

namespace {

/// The keys of Reg.INI that no program reads, as the last reading of it found them.
void WarnOfUnknownKeys(const FileSettings& settings, const DailyLog& log) {
    for (const std::string& warning : settings.KeyWarnings)
        Warn(log, warning);
}

/// The source query for the covered days: one period when they follow each other, the
/// listed days otherwise; either way one query in the order of the days.
void CoverDays(const std::vector<year_month_day>& days, TransferOptions& options) {
    const bool contiguous = (sys_days{days.back()} - sys_days{days.front()}).count() + 1 ==
                            static_cast<long>(days.size());
    if (contiguous) {
        options.DateFilter = TDateFilter::Period;
        options.FirstDay = days.front();
        options.LastDay = days.back();
    } else {
        options.DateFilter = TDateFilter::Days;
        options.Days = days;
    }
}

/// The local day of a point in time, as this machine's clock and time zone tell it.
year_month_day LocalDay(system_clock::time_point time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return year{local.tm_year + 1900} / static_cast<unsigned>(local.tm_mon + 1) /
           static_cast<unsigned>(local.tm_mday);
}

/// What a nightly run with a state directory found there, for recording after it.
struct NightlyState {
    LastDayReading last;
    FailedDaysReading failed;
    year_month_day today{};
    /// Failed days read that this run does not cover, to be written back.
    std::vector<year_month_day> keptFailedDays;
};

NightlyState ChooseNightlyDays(TDM& dm, const DailyRunSetup& setup, year_month_day startedOn,
                               const DailyLog& log, TransferOptions& options,
                               DailyRunOutcome& outcome) {
    NightlyState state;
    state.today = LaboratoryServerToday(dm);
    state.last = ReadLastCompletedDay(setup.StateDirectory);
    state.failed = ReadFailedDays(setup.StateDirectory);
    NightlyDays plan = PlanNightlyDays(state.last, state.failed, state.today, startedOn,
                                       dm.Settings.CatchUpDays, dm.Settings.LookBackDays);
    for (const std::string& warning : plan.Warnings)
        Warn(log, warning);
    outcome.Days = plan.Days;
    CoverDays(plan.Days, options);
    state.keptFailedDays = std::move(plan.KeptFailedDays);
    return state;
}

/// After a completed nightly run: the days of this run's failed tests first, then the day of
/// the run, so that the day never moves on past a failed test that is not written down. The
/// file keeps what this run did not cover: failed days still ahead, and the lines that could
/// not be read (unless no day could be read at all, and the whole window was covered).
void RecordNightlyState(const DailyRunSetup& setup, const NightlyState& state,
                        const DailyRunOutcome& outcome, int catchUpDays, const DailyLog& log) {
    std::vector<year_month_day> failedDays = outcome.FailedDays;
    failedDays.insert(failedDays.end(), state.keptFailedDays.begin(), state.keptFailedDays.end());
    std::sort(failedDays.begin(), failedDays.end());
    failedDays.erase(std::unique(failedDays.begin(), failedDays.end()), failedDays.end());
    const std::vector<std::string> unreadLines =
        state.failed.Unusable ? std::vector<std::string>() : state.failed.UnreadLines;
    if (failedDays != state.failed.Days || !state.failed.Problem.empty()) {
        if (const std::string problem =
                WriteFailedDays(setup.StateDirectory, failedDays, unreadLines);
            !problem.empty()) {
            Warn(log, "the days of the tests that failed could not be recorded (" + problem +
                          "), so the day of this run is not recorded either: " +
                          NextRunWithout(state.last, state.today, catchUpDays));
            return;
        }
    }
    if (const std::string problem = WriteLastCompletedDay(setup.StateDirectory, state.today);
        !problem.empty())
        Warn(log, "the day of this run could not be recorded (" + problem +
                      "): " + NextRunWithout(state.last, state.today, catchUpDays));
}

} // namespace

DailyRunOutcome DailyRun(TDM& dm, const DailyRunSetup& setup, const DailyLog& log,
                         DailyStage& stage) {
    const steady_clock::time_point start = steady_clock::now();
    const system_clock::time_point started = system_clock::now();
    // The day the run starts on by its own clock: one started just before midnight also
    // covers it, whatever day the server tells afterwards.
    const year_month_day startedOn = LocalDay(started);
    DailyRunOutcome outcome;
    outcome.DryRun = setup.DryRun;
    stage = DailyStage::Connecting;
    // A key no program reads is told whether or not the connections then open: a misspelled
    // ConnectTimeout matters most to a connect that fails.
    try {
        dm.OpenConnections(setup.SettingsFile);
    } catch (...) {
        WarnOfUnknownKeys(dm.Settings, log);
        throw;
    }
    WarnOfUnknownKeys(dm.Settings, log);
    // From here on a failure is no failed attach, whatever the statement.
    stage = DailyStage::Copying;

    TransferOptions options = DailyTransferOptions(dm.Settings, log, outcome);
    options.DryRun = setup.DryRun || setup.Verify;
    options.ExplainCard = setup.ExplainCard;
    if (setup.Verify) {
        outcome.DryRun = outcome.Verify = true;
        // A held test is compared as it is: the results it lacks are disagreements to tell.
        options.CopyLateResults = false;
        // Nothing is written, and the server is told so.
        dm.IBTransaction1.Params = {"read", "read_committed", "rec_version", "nowait"};
    }
    // Every run but a dry one leaves its report in ReportDirectory, besides --report's.
    DirectoryRunReport kept(options.DryRun ? std::string() : dm.Settings.ReportDirectory,
                            dm.Settings.ReportDays, ReportProgram::DailyTransfer, started,
                            [&log](const std::string& warning) { Warn(log, warning); });
    outcome.KeptReport = kept.Shown();
    if (setup.OnTestExamined)
        options.OnTestExamined = setup.OnTestExamined;
    options.OnTestExamined = kept.Hearing(std::move(options.OnTestExamined));
    const bool period = setup.FirstDay && setup.LastDay;
    const bool nightlyState = !period && !setup.StateDirectory.empty();
    std::optional<NightlyState> state;
    if (period) {
        options.MatchPatronymic = setup.MatchPatronymic;
        outcome.Days = DaysFrom(*setup.FirstDay, *setup.LastDay);
        CoverDays(outcome.Days, options);
    } else if (nightlyState) {
        state = ChooseNightlyDays(dm, setup, startedOn, log, options, outcome);
    } else {
        // The server's day asked once, and the days named: the source query then selects
        // those days even when midnight passes between this question and the query.
        outcome.Days =
            PlanDaysWithoutState(LaboratoryServerToday(dm), startedOn, dm.Settings.LookBackDays);
        CoverDays(outcome.Days, options);
    }

    outcome.Summary = TransferAnalyses(dm, options);
    kept.Finish();
    stage = DailyStage::Closing;
    dm.CloseConnections();
    stage = DailyStage::Completed;

    // Only a completed run records anything: after an error the next run covers these days
    // again, and the duplicate check keeps it from copying anything twice. A dry run copied
    // nothing, so it records nothing either.
    if (state && !options.DryRun)
        RecordNightlyState(setup, *state, outcome, dm.Settings.CatchUpDays, log);
    outcome.Seconds = duration<double>(steady_clock::now() - start).count();
    return outcome;
}

std::string SummaryLine(const DailyRunOutcome& outcome) {
    const std::string days = outcome.Days.empty() ? std::string("the server's current day")
                                                  : std::to_string(outcome.Days.size()) + " (" +
                                                        DaysText(outcome.Days) + ")";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", outcome.Seconds);
    const TransferSummary& s = outcome.Summary;
    const std::string skipped = SkippedCountsText(s.Outcomes);
    const std::string disagreements = DisagreementCountsText(s.Outcomes);
    const bool dry = outcome.DryRun;
    return std::string("DailyTransfer: ") +
           (outcome.Verify ? "verification"
            : dry          ? "dry run"
                           : "run") +
           " completed: days covered " + days + ", tests seen " + std::to_string(s.AnalysesSeen) +
           (dry ? ", tests that would be copied " : ", tests copied ") +
           std::to_string(s.AnalysesCopied) +
           (dry ? ", rows that would be written " : ", rows written ") +
           std::to_string(s.RowsWritten) + ", tests failed " + std::to_string(s.AnalysesFailed) +
           ", seconds " + seconds + (skipped.empty() ? "" : "; " + skipped) +
           (disagreements.empty() ? "" : "; disagreements: " + disagreements) + "\n";
}

void RecordRunMetrics(const std::string& metricsFile, system_clock::time_point start,
                      int exitStatus, const DailyRunOutcome* outcome, const DailyLog& log) {
    if (metricsFile.empty())
        return;
    RunMetrics metrics;
    metrics.Start = start;
    metrics.End = system_clock::now();
    metrics.ExitStatus = exitStatus;
    // Exit 75 leaves tests for the next run: the time an alert watches moves only when
    // every test was copied.
    metrics.Completed = outcome != nullptr && exitStatus == 0;
    if (outcome) {
        const TransferSummary& s = outcome->Summary;
        metrics.TestsSeen = s.AnalysesSeen;
        metrics.TestsCopied = s.AnalysesCopied;
        metrics.TestsFailed = s.AnalysesFailed;
        metrics.RowsWritten = s.RowsWritten;
        metrics.Outcomes = s.Outcomes;
    }
    if (const std::string warning = WriteMetricsFile(metricsFile, metrics); !warning.empty())
        Warn(log, warning);
}
