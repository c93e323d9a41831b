#include "transfer/transfer.h"

#include "transfer/analysis_guard.h"
#include "transfer/copy_block.h"
#include "transfer/patient_match.h"
#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/source_window.h"
#include "transfer/statements.h"

#include <exception>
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

/// Whether the patient database already holds a result of the test's type code for its card
/// and day, whoever wrote it. It runs in the guard's transaction, which sees what other
/// runs have committed and waits for what other connections have not committed yet.
bool AlreadyCopied(TransferConnections& c, RunStatements& s, TAnalysisGuard& guard,
                   const AnalysisKey& test) {
    const BoundTo inGuard(s.patient, guard.Transaction(), c.IBTransaction1);
    SetStatement(s.patient, transfer_sql::kDuplicateCheck);
    BindAnalysisKey(s.patient, test);
    // The guard transaction's own lock timeout bounds each try of the statement.
    guard.WaitBounded([&s](int) { s.patient.ExecSingleRow(); },
                      "another connection's uncommitted results of " + AnalysisText(test) +
                          " in the patient database",
                      "there");
    return !s.patient.Eof();
}

/// The patient side's key of the first dictionary row with the code, or the empty text when
/// there is none (or its key is NULL).
std::string PatientKey(TIBSQL& dictionary, const char* lookup, const char* codeParam, int code,
                       const char* keyColumn) {
    SetStatement(dictionary, lookup);
    dictionary.ParamByName(codeParam).SetInteger(code);
    dictionary.ExecSingleRow();
    if (dictionary.Eof())
        return {};
    return dictionary.FieldByName(keyColumn).AsString();
}

/// Whether the patient database (this transaction's own rows included) holds a result of
/// the card, patient-side type and indicator keys and day.
bool ResultPresent(RunStatements& s, int nom, const std::string& typeKey,
                   const std::string& indicatorKey, const TIBDate& day) {
    SetStatement(s.patient, transfer_sql::kResultPresent);
    s.patient.ParamByName("nom").SetInteger(nom);
    s.patient.ParamByName("n_lissl").SetString(typeKey);
    s.patient.ParamByName("n_prlab").SetString(indicatorKey);
    s.patient.ParamByName("date_issled").SetDate(day);
    s.patient.ExecSingleRow();
    return !s.patient.Eof();
}

/// Copies the indicator row the indicator query stands on, when both its codes are known on
/// the patient side with keys that are not NULL; otherwise inserts nothing. With
/// `onlyMissing` (late results of a test already there), a result the patient database
/// holds already is not inserted again. Returns the number of rows inserted (0 or 1).
int CopyIndicatorRow(RunStatements& s, int nom, bool onlyMissing) {
    const int rowCodis = s.indicators.FieldByName("codis").AsInteger();
    const int rowCod = s.indicators.FieldByName("cod").AsInteger();
    if (rowCodis <= 0 || rowCod <= 0)
        return 0;
    // The type key is read before the dictionary statement is reused for the indicator.
    const std::string typeKey =
        PatientKey(s.dictionary, transfer_sql::kTypeLookup, "codis", rowCodis, "n_lissl");
    if (s.dictionary.Eof())
        return 0; // no test type with this code: the indicator is not even looked up
    const std::string indicatorKey =
        PatientKey(s.dictionary, transfer_sql::kIndicatorLookup, "cod", rowCod, "n_prlab");
    if (typeKey.empty() || indicatorKey.empty())
        return 0;
    const TIBDate day = s.indicators.FieldByName("dat_issled").AsDate();
    if (onlyMissing && ResultPresent(s, nom, typeKey, indicatorKey, day))
        return 0;

    SetStatement(s.patient, transfer_sql::kResultInsert);
    s.patient.ParamByName("nom").SetInteger(nom);
    s.patient.ParamByName("n_lissl").SetString(typeKey);
    s.patient.ParamByName("n_prlab").SetString(indicatorKey);
    s.patient.ParamByName("date_issled").SetDate(day);
    const std::string result = s.indicators.FieldByName("result").AsString();
    if (result.empty())
        s.patient.ParamByName("result").SetNull();
    else
        s.patient.ParamByName("result").SetString(result);
    s.patient.ExecQuery();
    return 1;
}

/// Copies one test: every indicator row, then commits the patient side retaining its
/// context. savepointSet tells the caller whether there is anything to undo. Returns the
/// number of rows inserted and committed.
int CopyAnalysis(TransferConnections& c, RunStatements& s, const AnalysisKey& test,
                 bool onlyMissing, bool& savepointSet) {
    // Set before anything can fail, so that a failure report never shows the name of an
    // earlier test's indicator.
    SetStatement(s.indicators, transfer_sql::kIndicators);
    if (!onlyMissing) {
        if (const std::optional<int> inserted = CopyAnalysisByBlock(c.IBTransaction1, s, test))
            return *inserted;
        SetStatement(s.indicators, transfer_sql::kIndicators);
    }
    c.IBTransaction1.ExecuteImmediate(transfer_sql::kSetSavepoint);
    savepointSet = true;
    BindAnalysisKey(s.indicators, test);
    s.indicators.ExecQuery();
    int inserted = 0;
    for (; !s.indicators.Eof(); s.indicators.Next())
        inserted += CopyIndicatorRow(s, test.nom, onlyMissing);
    c.IBTransaction1.CommitRetaining();
    return inserted;
}

/// What the guarded copy of one test did.
struct CopyOutcome {
    int rowsWritten = 0;                ///< committed rows of the test
    std::optional<std::string> failure; ///< the failure's message, when it failed
};

/// The per-test guard: copies the test and returns the failure's message, if any. The
/// savepoint makes a failed test leave no rows behind: a partial copy would make the
/// duplicate check skip the rest of the test for good, so the whole test is left for a
/// later run instead. A failure that cannot be about this test ends the run: the test is
/// undone first, then the failure goes to the caller unchanged.
CopyOutcome GuardedCopy(TransferConnections& c, RunStatements& s, const AnalysisKey& test,
                        bool onlyMissing) {
    bool savepointSet = false;
    CopyOutcome outcome;
    try {
        outcome.rowsWritten = CopyAnalysis(c, s, test, onlyMissing, savepointSet);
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
                   std::string message) {
    if (!options.OnTestFailed)
        return;
    AnalysisFailure failure;
    failure.IndicatorName = FailedIndicatorName(s.indicators);
    failure.Message = std::move(message);
    failure.Nom = test.nom;
    failure.Codis = test.codis;
    failure.Day = test.day;
    options.OnTestFailed(failure);
}

/// The listed days as the mask of kSourceDays, from the first of them.
std::string DayMask(const std::vector<std::chrono::year_month_day>& days) {
    if (days.empty())
        throw std::invalid_argument("A run over listed days needs at least one day");
    const std::chrono::sys_days first{days.front()};
    const auto span = (std::chrono::sys_days{days.back()} - first).count();
    if (span < 0 || span >= kMostListedDays)
        throw std::invalid_argument("The days of a run lie more than " +
                                    std::to_string(kMostListedDays) + " days apart");
    std::string mask(static_cast<std::size_t>(span) + 1, '0');
    for (const auto day : days) {
        const auto offset = (std::chrono::sys_days{day} - first).count();
        if (offset < 0 || offset > span)
            throw std::invalid_argument("The days of a run are not in ascending order");
        mask[static_cast<std::size_t>(offset)] = '1';
    }
    return mask;
}

/// Sets the source query for the options' date filter; it then stands on its first test.
void OpenSource(TIBSQL& source, const TransferOptions& options) {
    if (options.DateFilter == TDateFilter::Days) {
        SetStatement(source, transfer_sql::kSourceDays);
        const TIBDate first = TIBDate::FromYmd(options.Days.front());
        source.ParamByName("FirstDay").SetDate(first);
        source.ParamByName("LastDay").SetDate(TIBDate::FromYmd(options.Days.back()));
        source.ParamByName("Mask").SetString(DayMask(options.Days));
        source.ParamByName("MaskStart").SetDate(first);
    } else if (options.DateFilter == TDateFilter::Period) {
        SetStatement(source, transfer_sql::kSourcePeriod);
        source.ParamByName("FirstDay").SetDate(TIBDate::FromYmd(options.FirstDay));
        source.ParamByName("LastDay").SetDate(TIBDate::FromYmd(options.LastDay));
    } else {
        SetStatement(source, transfer_sql::kSourceServerToday);
    }
    source.ExecQuery();
}

} // namespace

TransferSummary TransferAnalyses(TransferConnections& c, const TransferOptions& options) {
    TransferSummary summary;
    c.StartTransactions();
    RunStatements s(c);
    OpenSource(s.source, options);
    Call(options.OnSourceOpened);

    TAnalysisGuard guard(c.IBDatabase1, c.Settings.LockTimeout);
    TSourceWindow window(s.source);
    while (!window.AtEnd()) {
        guard.ReleaseWhenDue();
        Call(options.OnSourceRow);
        ++summary.AnalysesSeen;
        // Kept for the failure report, which comes after the source has moved on.
        const AnalysisKey test = window.Current();
        if (test.nom <= 0 || !PatientMatches(s.patient, window, options.MatchPatronymic)) {
            window.Next();
            continue;
        }
        // Held from the duplicate check to the test's commit, so that another run copying
        // the same test checks only after this one has committed it.
        guard.Take(AnalysisText(test));
        // The duplicate check runs even for a type code that is then not accepted.
        const bool copied = AlreadyCopied(c, s, guard, test);
        if (test.codis <= 0 || (copied && !options.CopyLateResults)) {
            window.Next();
            continue;
        }
        // A test already there only gets the results it lacks (late results).
        CopyOutcome outcome = GuardedCopy(c, s, test, copied);
        // Released at once after a failure, the test being undone, and before its report: a
        // failure box waiting for the operator never holds another run up.
        if (outcome.failure)
            guard.Release();
        // The source is advanced before a failure is reported: a failure to advance ends
        // the run without a report, and the report reads the failed indicator's name only
        // after the test is left behind.
        window.Next();
        summary.RowsWritten += outcome.rowsWritten;
        if (outcome.rowsWritten > 0)
            ++summary.AnalysesCopied;
        if (outcome.failure) {
            ++summary.AnalysesFailed;
            ReportFailure(options, s, test, std::move(*outcome.failure));
        }
    }
    // Nobody waits for the end message with the guard held.
    guard.Release();

    Call(options.OnSourceExhausted);
    s.patient.Close();
    c.IBTransaction1.Commit();
    c.IBTransaction2.Commit();
    return summary;
}
