#pragma once
// The daily run: the laboratory server's current day, and with a state directory the days
// missed since the last completed run, copied unattended.

#include "daily/dm.h"
#include "platform/journal.h"
#include "transfer/transfer.h"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

/// The options of the daily run: the server's current day, surname and first-name initials.
/// Each test whose copy failed is written as one line to `failures`.
TransferOptions DailyTransferOptions(std::ostream& failures, int& failedAnalyses);

/// One line for a test whose copy failed, in UTF-8, ending in a newline.
std::string FailedAnalysisLine(const AnalysisFailure& failure);

/// Where a run's lines go, each whole with its priority; the caller decides which are shown.
using DailyLog = std::function<void(platform::Priority priority, const std::string& line)>;

/// How one run is made.
struct DailyRunSetup {
    std::string SettingsFile;   ///< Reg.INI
    std::string StateDirectory; ///< empty: the server's current day only, no state kept
};

/// How far a run got, for the hint that follows an error report.
enum class DailyStage { Connecting, Copying, Closing, Completed };

/// What a completed run did.
struct DailyRunOutcome {
    TransferSummary Summary;
    int FailedAnalyses = 0; ///< tests reported through the failure hook
    /// The days covered; both unset when the run took the server's current day as the
    /// server evaluated it (no state directory).
    std::chrono::year_month_day FirstDay{}, LastDay{};
    bool DaysKnown = false;
    double Seconds = 0;
};

/// OpenConnections, TransferAnalyses, CloseConnections. Without a state directory the run
/// covers the server's current day, as the server evaluates it; with one, every server day
/// after the last completed run up to the current one (at most CatchUpDays back), and the
/// current day is recorded once the connections are closed. Failed tests and state problems
/// go to log; any other failure is raised to the caller with stage telling where it came.
DailyRunOutcome DailyRun(TDM& dm, const DailyRunSetup& setup, const DailyLog& log,
                         DailyStage& stage);

/// The summary line of a completed run, ending in a newline.
std::string SummaryLine(const DailyRunOutcome& outcome);
