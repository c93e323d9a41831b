#pragma once
// The lab result transfer: the one operation both programs exist for.

#include "transfer/analysis_outcome.h"
#include "transfer/connections.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// How far apart the first and the last of TransferOptions::Days may lie, in days.
inline constexpr int kMostListedDays = 8000;

/// Which laboratory tests a run lists.
enum class TDateFilter {
    Period,      ///< dat_issled from FirstDay to LastDay, both included
    ServerToday, ///< dat_issled equal to the laboratory server's current date
    Days,        ///< dat_issled one of Days
};

/// What the per-test guard caught, handed to OnTestFailed.
struct AnalysisFailure {
    /// The name of the last indicator row the indicator query delivered in this test, as
    /// WIN1251 bytes; empty when it delivered none or its columns were never known.
    std::string IndicatorName;
    /// The failure's own message.
    std::string Message;
    int Nom = 0;   ///< the test's card number
    int Codis = 0; ///< the test's type code
    TIBDate Day;   ///< the test's day
};

/// What differs between the two programs' runs.
struct TransferOptions {
    TDateFilter DateFilter = TDateFilter::ServerToday;
    std::chrono::year_month_day FirstDay{}; ///< Period only
    std::chrono::year_month_day LastDay{};  ///< Period only
    /// Days only: the days listed, ascending, each once, at most kMostListedDays apart from
    /// first to last. One source query lists them all, in the order of their days.
    std::vector<std::chrono::year_month_day> Days;
    /// Set: the patronymic initial must match too; clear: surname and first name only.
    bool MatchPatronymic = false;
    /// Set: a test the patient database already holds is not skipped whole; each of its
    /// results whose card, patient-side type and indicator keys and day the patient
    /// database lacks is copied, under the same savepoint and failure rules (so a result
    /// that staff deleted from such a test comes back). Clear: such a test is skipped.
    bool CopyLateResults = false;

    std::function<void()> OnSourceOpened; ///< once, after the test list is selected
    std::function<void()> OnSourceRow;    ///< once per listed test, skipped ones too
    std::function<void(const AnalysisFailure&)> OnTestFailed; ///< a test whose copy failed
    std::function<void()> OnSourceExhausted;                  ///< once, before the final commits

    /// Once per examined test, when its outcome is decided (after its commit, or its undo and
    /// OnTestFailed). Unset: the run asks nothing more than it needs for the copy.
    std::function<void(const ExaminedAnalysis&)> OnTestExamined;
    /// Set: OnTestExamined hears only of this card's tests, and also of the laboratory's tests
    /// of the card on the covered days that the test list leaves out because the laboratory's
    /// type dictionary lacks their type (LabTypeUnknown). The run itself is not limited.
    std::optional<int> ExplainCard;
    /// Set: the record is compared with the laboratory over the covered days
    /// (transfer/reconciliation.h): a test the patient database holds gets a disagreement's
    /// outcome instead of Present when its results differ from what a copy would write
    /// today, and after the test list OnTestExamined also hears of the record's tests under
    /// which the laboratory lists none (NotInLaboratory), which the summary counts too. It
    /// only reads.
    bool CompareWithRecord = false;
    /// Set: everything a run does up to the writes, and then nothing is written: no row, no
    /// overlap reservation. OnTestExamined tells the outcome each test would get and the rows
    /// it would write. An insert the server would refuse (a value too long for its column)
    /// cannot be foreseen.
    bool DryRun = false;
};

/// What a run did, for a summary line.
struct TransferSummary {
    long AnalysesSeen = 0;   ///< tests the source query listed
    long AnalysesCopied = 0; ///< tests that got at least one new row
    long RowsWritten = 0;    ///< result rows inserted and committed
    long AnalysesFailed = 0; ///< tests whose copy failed and was undone
    OutcomeCounts Outcomes;  ///< every listed test by its outcome (a dry run: would-be outcome)
};

/// Copies the indicator results of every listed test whose patient has a matching card and
/// which the patient database does not hold yet, translating codes into the patient
/// database's keys, committing the patient side after each copied test and both sides at the
/// end. A failure while copying one test undoes that test's rows, is reported through
/// OnTestFailed and the run goes on; any other failure ends the run and reaches the caller.
TransferSummary TransferAnalyses(TransferConnections& connections, const TransferOptions& options);
