#include "transfer/transfer.h"

#include "transfer/analysis_copy.h"
#include "transfer/analysis_guard.h"
#include "transfer/copy_block.h"
#include "transfer/date_filter.h"
#include "transfer/laboratory_types.h"
#include "transfer/patient_match.h"
#include "transfer/read_ahead.h"
#include "transfer/reconciliation.h"
#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/source_window.h"
#include "transfer/statements.h"

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

void Call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

/// Binds a statement object to another transaction for one use, and back afterwards
/// whatever happens.
class BoundTo {
public:
    BoundTo(TIBSQL& sql, TIBTransaction& during, TIBTransaction& after) : sql_(sql), after_(after) {
        sql_.SetTransaction(&during);
    }
    ~BoundTo() { sql_.SetTransaction(&after_); }
    BoundTo(const BoundTo&) = delete;
    BoundTo& operator=(const BoundTo&) = delete;

private:
    TIBSQL& sql_;
    TIBTransaction& after_;
};

/// Whether the patient database already holds a result of the current test's type code for
/// its card and day, whoever wrote it. Asked with the tests after it (transfer/read_ahead.h)
/// in the guard's look-ahead transaction, which sees what other runs have committed and fails
/// at once on what other connections have not committed yet; then, when that gave no answer,
/// for this test alone in the guard's transaction, which waits for it within the test's bound.
/// So a test another connection holds is waited for once, in its own turn, and not once more
/// for every test before it whose read-ahead covers it.
bool AlreadyCopied(TransferConnections& c, RunStatements& s, TAnalysisGuard& guard,
                   TSourceWindow& window, bool dryRun) {
    ListedAnalysis& test = window.Current();
    // A dry run takes no reservation: it reads what is committed, as a run would once
    // another run's copy is done.
    const unsigned long long hold = dryRun ? 0 : guard.Hold();
    const auto known = [&test, hold] { return test.present && test.presentHold == hold; };
    if (known())
        return *test.present;
    {
        std::optional<BoundTo> ahead;
        if (!dryRun)
            ahead.emplace(s.patient, guard.LookAhead(), c.IBTransaction1);
        AskPresenceAhead(s.patient, window, hold, [&s] { s.patient.ExecSingleRow(); });
    }
    if (known())
        return *test.present;
    std::optional<BoundTo> inGuard;
    if (!dryRun)
        inGuard.emplace(s.patient, guard.Transaction(), c.IBTransaction1);
    SetStatement(s.patient, transfer_sql::kDuplicateCheck);
    BindAnalysisKey(s.patient, test);
    if (dryRun)
        s.patient.ExecSingleRow();
    else
        guard.WaitBounded([&s](int) { s.patient.ExecSingleRow(); },
                          "another connection's uncommitted results of " + AnalysisText(test) +
                              " in the patient database",
                          "there");
    return !s.patient.Eof();
}

/// Copies one test: every indicator row, then commits the patient side retaining its
/// context (a dry run writes and commits nothing). savepointSet tells the caller whether
/// there is anything to undo.
AnalysisCopy CopyAnalysis(TransferConnections& c, RunStatements& s, TSourceWindow& window,
                          const LabKeys& labKeys, bool onlyMissing, const TransferOptions& options,
                          bool& savepointSet) {
    const AnalysisKey& test = window.Current();
    // Set before anything can fail, so that a failure report never shows the name of an
    // earlier test's indicator.
    SetStatement(s.indicators, transfer_sql::kIndicators);
    if (!onlyMissing) {
        const BlockMode mode{options.DryRun, static_cast<bool>(options.OnTestExamined)};
        const std::vector<IndicatorRow>& rows = CurrentIndicators(s.indicators, window, labKeys);
        if (std::optional<AnalysisCopy> copy =
                CopyAnalysisByBlock(c.IBTransaction1, s, test, rows, mode, savepointSet))
            return std::move(*copy);
        SetStatement(s.indicators, transfer_sql::kIndicators);
    }
    if (!options.DryRun) {
        c.IBTransaction1.ExecuteImmediate(transfer_sql::kSetSavepoint);
        savepointSet = true;
    }
    AnalysisCopy copy;
    RowByRowCopy rows(s, test.nom, {onlyMissing, options.DryRun});
    BindAnalysisKey(s.indicators, test);
    s.indicators.ExecQuery();
    for (; !s.indicators.Eof(); s.indicators.Next())
        rows.CopyRow(copy);
    if (!options.DryRun)
        c.IBTransaction1.CommitRetaining();
    return copy;
}

/// What the guarded copy of one test did.
struct CopyOutcome {
    AnalysisCopy copy;                  ///< its rows; none written when it failed
    std::optional<std::string> failure; ///< the failure's message, when it failed
};

/// The per-test guard: copies the test and returns the failure's message, if any. The
/// savepoint makes a failed test leave no rows behind: a partial copy would make the
/// duplicate check skip the rest of the test for good, so the whole test is left for a
/// later run instead. A failure that cannot be about this test ends the run: the test is
/// undone first, then the failure goes to the caller unchanged.
CopyOutcome GuardedCopy(TransferConnections& c, RunStatements& s, TSourceWindow& window,
                        const LabKeys& labKeys, bool onlyMissing, const TransferOptions& options) {
    const AnalysisKey& test = window.Current();
    bool savepointSet = false;
    CopyOutcome outcome;
    try {
        outcome.copy = CopyAnalysis(c, s, window, labKeys, onlyMissing, options, savepointSet);
    } catch (const std::exception& error) {
        if (savepointSet)
            UndoFailedAnalysis(c.IBTransaction1, transfer_sql::kUndoAnalysis, AnalysisText(test),
                               error);
        if (EndsTheRun(error))
            throw;
        outcome.failure = error.what();
    } catch (...) {
        if (savepointSet)
            UndoFailedAnalysis(c.IBTransaction1, transfer_sql::kUndoAnalysis, AnalysisText(test),
                               std::runtime_error("unknown failure"));
        outcome.failure = "unknown failure";
    }
    if (outcome.failure)
        outcome.copy = AnalysisCopy{};
    return outcome;
}

/// The indicator name for a failed test's report. When the indicator query failed before
/// its columns were known there is no name to read, which must not end the run.
std::string FailedIndicatorName(TIBSQL& indicators) {
    if (indicators.FieldCount() == 0)
        return {};
    return indicators.FieldByName("name").AsString();
}

void ReportFailure(const TransferOptions& options, RunStatements& s, const AnalysisKey& test,
                   const std::string& message) {
    if (!options.OnTestFailed)
        return;
    AnalysisFailure failure;
    failure.IndicatorName = FailedIndicatorName(s.indicators);
    failure.Message = message;
    failure.Nom = test.nom;
    failure.Codis = test.codis;
    failure.Day = test.day;
    options.OnTestFailed(failure);
}

/// The outcome of a test whose copy ran: by what it wrote, or why it wrote nothing.
AnalysisOutcome CopiedOutcome(const CopyOutcome& outcome, bool present) {
    const AnalysisCopy& copy = outcome.copy;
    if (outcome.failure)
        return AnalysisOutcome::Failed;
    if (present)
        return copy.rowsWritten > 0 ? AnalysisOutcome::LateResults : AnalysisOutcome::Present;
    if (copy.rowsWritten > 0)
        return AnalysisOutcome::Copied;
    if (copy.rowsListed == 0)
        return AnalysisOutcome::NoResults;
    if (copy.typeKey == TypeKeyFound::Missing || copy.typeKey == TypeKeyFound::Null)
        return AnalysisOutcome::TypeUnknown;
    return AnalysisOutcome::IndicatorsUnknown;
}

/// Fills in what the copy of a test did.
void RecordCopy(ExaminedAnalysis& examined, CopyOutcome&& outcome, bool present) {
    examined.Outcome = CopiedOutcome(outcome, present);
    examined.RowsWritten = outcome.copy.rowsWritten;
    examined.SkippedRows = std::move(outcome.copy.skipped);
    if (outcome.failure)
        examined.Message = std::move(*outcome.failure);
    else if (examined.Outcome == AnalysisOutcome::TypeUnknown)
        examined.Message = outcome.copy.typeKey == TypeKeyFound::Missing
                               ? "the patient database's test types have no row with this code"
                               : "the patient database's first test type with this code has "
                                 "a NULL key";
}

/// The test as the outcome hook is told of it, before its outcome is known. A test whose
/// type has no code (a bad type) gets no name: its code reads 0, which names another type.
ExaminedAnalysis Examined(const ListedAnalysis& test, const std::map<int, std::string>& typeNames) {
    ExaminedAnalysis examined;
    examined.Nom = test.nom;
    examined.Codis = test.codis;
    examined.Day = test.day.Ymd();
    if (test.codisNull)
        return examined;
    if (const auto name = typeNames.find(test.codis); name != typeNames.end())
        examined.TypeName = name->second;
    return examined;
}

/// Whether the outcome hook hears of the card's tests.
bool Explained(const TransferOptions& options, int nom) {
    return options.OnTestExamined && (!options.ExplainCard || *options.ExplainCard == nom);
}

/// Sets the source query for the options' date filter; it then stands on its first test.
void OpenSource(TIBSQL& source, const TransferOptions& options) {
    SetDateFilterStatement(
        source, options,
        {transfer_sql::kSourcePeriod, transfer_sql::kSourceServerToday, transfer_sql::kSourceDays});
    source.ExecQuery();
}

} // namespace

TransferSummary TransferAnalyses(TransferConnections& c, const TransferOptions& options) {
    TransferSummary summary;
    c.StartTransactions();
    RunStatements s(c);
    // Read before the test list, on the object the indicator query takes over afterwards.
    const std::map<int, std::string> typeNames =
        options.OnTestExamined ? ReadLabTypeNames(s.indicators) : std::map<int, std::string>{};
    const LabKeys labKeys = ReadLabKeys(s.indicators);
    std::optional<TReconciliation> reconciliation;
    if (options.CompareWithRecord)
        reconciliation.emplace(s, options, labKeys);
    OpenSource(s.source, options);
    Call(options.OnSourceOpened);

    TAnalysisGuard guard(c.IBDatabase1, c.Settings.LockTimeout);
    TSourceWindow window(s.source);
    while (!window.AtEnd()) {
        guard.ReleaseWhenDue();
        guard.NewTest();
        Call(options.OnSourceRow);
        ++summary.AnalysesSeen;
        // Kept for the failure report, which comes after the source has moved on.
        const ListedAnalysis test = window.Current();
        ExaminedAnalysis examined = Examined(test, typeNames);
        const bool explained = Explained(options, test.nom);
        if (reconciliation)
            reconciliation->Listed(test);
        if (test.nom <= 0) {
            examined.Outcome = AnalysisOutcome::BadCard;
        } else if (!PatientMatches(s.patient, window, options.MatchPatronymic)) {
            examined.Outcome = AnalysisOutcome::NoCard;
            // One more exchange for a test that matched no card, only when somebody asks.
            if (explained)
                if (const auto differ =
                        CardInitialsDiffer(s.patient, test, options.MatchPatronymic)) {
                    examined.Outcome = AnalysisOutcome::Initials;
                    examined.Initials = *differ;
                }
        } else {
            // Held from the duplicate check to the test's commit, so that another run copying
            // the same test checks only after this one has committed it. A dry run writes
            // nothing and so reserves nothing.
            if (!options.DryRun)
                guard.Take(AnalysisText(test));
            // The duplicate check runs even for a type code that is then not accepted.
            const bool present = AlreadyCopied(c, s, guard, window, options.DryRun);
            if (test.codis <= 0) {
                examined.Outcome = AnalysisOutcome::BadType;
                if (test.codisNull)
                    examined.Message = "the laboratory's type of this test has no code (NULL)";
            } else if (present && !options.CopyLateResults) {
                examined.Outcome = AnalysisOutcome::Present;
                if (reconciliation)
                    reconciliation->CompareHeld(window, examined);
            } else {
                // A test already there only gets the results it lacks (late results).
                CopyOutcome outcome = GuardedCopy(c, s, window, labKeys, present, options);
                // What was asked ahead about a later listing of this same test is out of date.
                if (outcome.copy.rowsWritten > 0 && !options.DryRun)
                    ForgetPresenceOfCopied(window);
                // Released at once after a failure, the test being undone, and before its
                // report: a failure box waiting for the operator never holds another run up.
                if (outcome.failure)
                    guard.Release();
                RecordCopy(examined, std::move(outcome), present);
                if (reconciliation && examined.Outcome != AnalysisOutcome::Failed) {
                    if (present)
                        reconciliation->CompareHeld(window, examined);
                    else if (examined.RowsWritten > 0)
                        reconciliation->Written(test);
                }
            }
        }
        // The source is advanced before a failure is reported: a failure to advance ends
        // the run without a report, and the report reads the failed indicator's name only
        // after the test is left behind.
        window.Next();
        summary.Outcomes.Add(examined.Outcome);
        summary.RowsWritten += examined.RowsWritten;
        if (examined.RowsWritten > 0)
            ++summary.AnalysesCopied;
        if (examined.Outcome == AnalysisOutcome::Failed) {
            ++summary.AnalysesFailed;
            ReportFailure(options, s, test, examined.Message);
        }
        if (explained)
            options.OnTestExamined(examined);
    }
    // Nobody waits for the end message with the guard held.
    guard.Release();

    if (reconciliation)
        for (const ExaminedAnalysis& left : reconciliation->NotInLaboratory(c, typeNames)) {
            summary.Outcomes.Add(left.Outcome);
            if (Explained(options, left.Nom))
                options.OnTestExamined(left);
        }

    if (options.OnTestExamined && options.ExplainCard)
        for (const ExaminedAnalysis& left :
             LabTypeUnknownTests(s.indicators, options, *options.ExplainCard)) {
            summary.Outcomes.Add(left.Outcome);
            options.OnTestExamined(left);
        }
    Call(options.OnSourceExhausted);
    s.patient.Close();
    c.IBTransaction1.Commit();
    c.IBTransaction2.Commit();
    return summary;
}
