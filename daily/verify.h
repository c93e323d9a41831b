#pragma once
// DailyTransfer --verify, and what every run says of the disagreements it found: the record
// compared with the laboratory (transfer/reconciliation.h) says which tests to look at, and
// the exit status of a verification says whether there are any.

#include "daily/daily_run.h"
#include "transfer/analysis_outcome.h"

#include <sysexits.h>

#include <functional>
#include <string>
#include <vector>

/// The exit status of a verification that found the record disagreeing with the laboratory.
/// EX_DATAERR ("the input data was incorrect"): the data of the two databases disagree, which
/// is neither an error of the run (1), wrong arguments (64, EX_USAGE) nor tests a nightly run
/// could not copy (75, EX_TEMPFAIL); systemd shows it as "65/DATAERR".
inline constexpr int kVerifyDisagrees = EX_DATAERR;

/// Whether a verification takes the test as agreeing: the record holds it with the
/// laboratory's results, or the laboratory holds no result of it to copy.
bool AgreesWithLaboratory(AnalysisOutcome outcome) noexcept;

/// What a verification heard of its tests (those --card tells of).
struct VerifyTally {
    OutcomeCounts Disagreeing; ///< the tests that do not agree, by outcome
    long Count() const noexcept;
};

/// The hook of a verification: counts every test that does not agree in `tally` and hands it
/// to `report`; with `everyTest` (--verbose) the report hears of the others too.
std::function<void(const ExaminedAnalysis&)>
VerifyHook(VerifyTally& tally, bool everyTest, std::function<void(const ExaminedAnalysis&)> report);

/// The warning line after a run that found disagreements, ending in a newline: how many, of
/// which kinds, and the reports that name them (`reports`, as their warnings name them), or
/// the command that lists them when no report does. A verification counts every test that
/// does not agree (`tally`); any other run the disagreements of its summary. Empty when there
/// is nothing to say.
std::string DisagreementLine(const DailyRunOutcome& outcome, const VerifyTally* tally,
                             const std::vector<std::string>& reports);
