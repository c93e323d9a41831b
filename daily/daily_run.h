#pragma once
// The daily run: the laboratory server's current day (with a state directory also the
// nights missed since the last completed run and the days that still hold a failed test, and
// with LookBackDays the days before), or a period given on the command line, copied
// unattended.

#include "daily/dm.h"
#include "platform/journal.h"
#include "transfer/transfer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// One line for a test whose copy failed, in UTF-8, ending in a newline.
std::string FailedAnalysisLine(const AnalysisFailure& failure);

/// Where a run's lines go, each whole with its priority; the caller decides which are shown.
using DailyLog = std::function<void(platform::Priority priority, const std::string& line)>;

/// Hands `log` a line of DailyTransfer's own, "DailyTransfer: SENTENCE\n", with its priority.
void Tell(const DailyLog& log, platform::Priority priority, const std::string& sentence);

/// Tell as a warning.
void Warn(const DailyLog& log, const std::string& sentence);

/// How one run is made.
struct DailyRunSetup {
    std::string SettingsFile;   ///< Reg.INI
    std::string StateDirectory; ///< empty: no state kept
    /// A period copy (--from/--to): these days, both included; no state read or written.
    std::optional<std::chrono::year_month_day> FirstDay, LastDay;
    /// With a period: the patronymic initial is compared too, as the window does.
    bool MatchPatronymic = false;
    /// Everything up to the writes, then nothing written: no row, no reservation, no state.
    bool DryRun = false;
    /// --verify: a period's record compared with the laboratory (a dry run that reads in a
    /// read-only transaction and adds no late results); no report in ReportDirectory.
    bool Verify = false;
    /// OnTestExamined hears of this card's tests only, and of its tests that the laboratory's
    /// type dictionary leaves out.
    std::optional<int> ExplainCard;
    /// Each examined test with its outcome (the report of --report or a dry run); optional.
    std::function<void(const ExaminedAnalysis&)> OnTestExamined;
};

/// How far a run got, for the hint that follows an error report.
enum class DailyStage { Connecting, Copying, Closing, Completed };

/// What a completed run did.
struct DailyRunOutcome {
    TransferSummary Summary;
    int FailedAnalyses = 0; ///< tests reported through the failure hook
    /// The days of those tests, in the order they failed.
    std::vector<std::chrono::year_month_day> FailedDays;
    /// The days covered, ascending.
    std::vector<std::chrono::year_month_day> Days;
    double Seconds = 0;
    bool DryRun = false; ///< nothing was written: the counts are what a run would do
    bool Verify = false; ///< a verification: a dry run that compared the record
    /// Where ReportDirectory's report of the run is; empty when there is none.
    std::string KeptReport;
};

/// The options of a nightly run with the given settings: the server's current day, surname
/// and first-name initials, CopyLateResults as set, the record compared with the laboratory.
/// Each test whose copy failed is counted in outcome and logged as a warning.
TransferOptions DailyTransferOptions(const FileSettings& settings, const DailyLog& log,
                                     DailyRunOutcome& outcome);

/// The laboratory server's current day, asked in a short read-only transaction of its own, so
/// that a run's own transactions start as the transfer starts them.
std::chrono::year_month_day LaboratoryServerToday(TransferConnections& connections);

/// OpenConnections, TransferAnalyses over the days the run covers, CloseConnections; then,
/// for a nightly run with a state directory, the state is recorded: the days that still hold
/// a failed test, then the current day as the last completed one. Failed tests and state
/// problems go to log; any other failure is raised to the caller with stage telling where it
/// came, and leaves the state as it was.
DailyRunOutcome DailyRun(TDM& dm, const DailyRunSetup& setup, const DailyLog& log,
                         DailyStage& stage);

/// The summary line of a completed run, ending in a newline.
std::string SummaryLine(const DailyRunOutcome& outcome);

/// Replaces MetricsFile (when set) with what the nightly run did: its start, its end, its exit
/// status and, for a completed run (`outcome` given), its counts; the time of the last run that
/// copied every test moves only when this one did. A problem is a warning in log.
void RecordRunMetrics(const std::string& metricsFile, std::chrono::system_clock::time_point start,
                      int exitStatus, const DailyRunOutcome* outcome, const DailyLog& log);
