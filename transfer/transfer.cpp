#include "transfer/transfer.h"

#include "ibx/errors.h"
#include "transfer/analysis_guard.h"
#include "transfer/patient_match.h"
#include "transfer/run_failures.h"
#include "transfer/source_window.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace transfer_sql {
const char* const kSourcePeriod =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled between :FirstDay and :LastDay "
    "order by issled.dat_issled";
const char* const kSourceServerToday =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled = current_date "
    "order by issled.dat_issled";
// The listed days as a mask, one character a day from :MaskStart on ('1': listed), so that
// one statement with a fixed number of parameters lists any set of days.
const char* const kSourceDays =
    "select issled.n_lissl, issled.dat_issled, issled.nom, sp_lab_issled.cod as codis, "
    "issled.fam, issled.Imja, issled.Otch "
    "from issled join sp_lab_issled on sp_lab_issled.n_lissl = issled.n_lissl "
    "where issled.dat_issled between :FirstDay and :LastDay "
    "and substring(cast(:Mask as varchar(8000)) from "
    "cast(issled.dat_issled - cast(:MaskStart as date) as integer) + 1 for 1) = '1' "
    "order by issled.dat_issled";
const char* const kPatientMatch = "select first 1 nom, fam, Imja, Otch from karta "
                                  "where nom = :nom and fam starting with :fam "
                                  "and Imja starting with :Imja";
const char* const kPatientMatchWithPatronymic =
    "select first 1 nom, fam, Imja, Otch from karta "
    "where nom = :nom and fam starting with :fam "
    "and Imja starting with :Imja and Otch starting with :Otch";
const char* const kDuplicateCheck =
    "select first 1 lab_issl_bol.n_isbol "
    "from lab_issl_bol join sp_lab_issled on sp_lab_issled.n_lissl = lab_issl_bol.n_lissl "
    "where lab_issl_bol.nom = :nom and sp_lab_issled.cod = :codis "
    "and lab_issl_bol.date_issled = :dat_issled";
const char* const kIndicators =
    "select issled.nom, issled.dat_issled, lab_issl_bol.n_lissl, lab_issl_bol.n_prlab, "
    "lab_issl_bol.result, sp_priz_lab_issl.cod, sp_priz_lab_issl.name, "
    "sp_lab_issled.cod as codis "
    "from issled "
    "join lab_issl_bol on lab_issl_bol.n_issled = issled.n_issled "
    "join sp_priz_lab_issl on sp_priz_lab_issl.n_prlab = lab_issl_bol.n_prlab "
    "join sp_lab_issled on sp_lab_issled.n_lissl = lab_issl_bol.n_lissl "
    "where issled.nom = :nom and sp_lab_issled.cod = :codis "
    "and issled.dat_issled = :dat_issled and lab_issl_bol.result is not null";
const char* const kTypeLookup = "select first 1 * from sp_lab_issled where cod = :codis";
const char* const kIndicatorLookup = "select first 1 * from sp_priz_lab_issl where cod = :cod";
const char* const kResultPresent = "select first 1 n_isbol from lab_issl_bol "
                                   "where nom = :nom and n_lissl = :n_lissl and n_prlab = :n_prlab "
                                   "and date_issled = :date_issled";
const char* const kResultInsert =
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
    "values (:nom, :n_lissl, :n_prlab, :date_issled, :result)";
} // namespace transfer_sql

namespace {

// Savepoint statements run without a prepared handle: they take no parameters.
constexpr const char* kSetSavepoint = "SAVEPOINT TRANSFER_TEST";
constexpr const char* kUndoAnalysis = "ROLLBACK TO SAVEPOINT TRANSFER_TEST";

/// The number of indicator rows one copy block takes; a test with more is copied row by row.
constexpr int kBlockRows = 16;

/// One statement that copies up to kBlockRows indicator rows of one test: per row, the
/// same look-ups as the row-by-row copy (the first dictionary row with the code, nothing
/// inserted when either key is missing or NULL), done by the server in one exchange. Unused
/// rows are given NULL codes and insert nothing. The values are cast to the columns' own
/// types, so a result the patient column holds always fits. A failure of any row undoes the
/// whole statement, which then leaves no row of the test.
std::string CopyBlockText() {
    std::string rows;
    for (int i = 0; i < kBlockRows; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            rows += " union all ";
        rows += "select " + n + " as slot, cast(:codis" + n +
                " as type of column sp_lab_issled.cod) as codis, cast(:cod" + n +
                " as type of column sp_priz_lab_issl.cod) as cod, cast(:result" + n +
                " as type of column lab_issl_bol.result) as result from rdb$database";
    }
    return "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
           "select cast(:nom as type of column lab_issl_bol.nom), k.type_key, k.indicator_key, "
           "cast(:test_day as type of column lab_issl_bol.date_issled), k.result from ("
           "select r.slot, r.result, "
           "(select first 1 n_lissl from sp_lab_issled where cod = r.codis) as type_key, "
           "(select first 1 n_prlab from sp_priz_lab_issl where cod = r.cod) as indicator_key "
           "from (" +
           rows +
           ") r where r.codis > 0 and r.cod > 0) k "
           "where k.type_key is not null and k.indicator_key is not null order by k.slot";
}

const std::string& CopyBlock() {
    static const std::string text = CopyBlockText();
    return text;
}

/// The statement objects of a run, named by what they do in it.
struct RunStatements {
    explicit RunStatements(TransferConnections& c)
        : source(c.IBSQL4), indicators(c.IBSQL5), patient(c.IBSQL1), dictionary(c.IBSQL3) {}

    TIBSQL& source;     ///< the laboratory's test list, open for the whole run
    TIBSQL& indicators; ///< the indicator results of one test
    TIBSQL& patient;    ///< patient match, duplicate check, result insert
    TIBSQL& dictionary; ///< the patient side's type and indicator look-ups
};

/// Closes the object and gives it a new text; parameters are bound by the caller, then
/// ExecQuery (or ExecSingleRow) runs it.
void SetStatement(TIBSQL& sql, const char* text) {
    sql.Close();
    sql.SetSQL(text);
}

void Call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

/// The test as a report names it: "card 10, type code 101, day 2005-03-05".
std::string AnalysisText(const AnalysisKey& test) {
    const auto ymd = test.day.Ymd();
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return "card " + std::to_string(test.nom) + ", type code " + std::to_string(test.codis) +
           ", day " + day;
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
    s.patient.ParamByName("nom").SetInteger(test.nom);
    s.patient.ParamByName("codis").SetInteger(test.codis);
    s.patient.ParamByName("dat_issled").SetDate(test.day);
    try {
        s.patient.ExecSingleRow();
    } catch (const EIBError& error) {
        if (!IsLockWaitPastItsBound(error))
            throw;
        throw EIBInterBaseError(
            "Waited " + std::to_string(guard.LockTimeout()) +
                " s for another connection's uncommitted results of " + AnalysisText(test) +
                " in the patient database; the run stopped there\n" + error.what(),
            error.SQLCode(), error.IBErrorCode(), error.Codes());
    }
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

/// One indicator row the copy block takes.
struct BlockRow {
    int codis = 0;
    int cod = 0;
    std::string result;
};

/// Reads the test's indicator rows that can be copied (both codes above zero); nothing when
/// there are more than one copy block takes.
std::optional<std::vector<BlockRow>> ReadBlockRows(TIBSQL& indicators, const AnalysisKey& test) {
    indicators.ParamByName("nom").SetInteger(test.nom);
    indicators.ParamByName("codis").SetInteger(test.codis);
    indicators.ParamByName("dat_issled").SetDate(test.day);
    indicators.ExecQuery();
    std::vector<BlockRow> rows;
    for (; !indicators.Eof(); indicators.Next()) {
        BlockRow row;
        row.codis = indicators.FieldByName("codis").AsInteger();
        row.cod = indicators.FieldByName("cod").AsInteger();
        if (row.codis <= 0 || row.cod <= 0)
            continue;
        if (rows.size() == kBlockRows)
            return std::nullopt;
        row.result = indicators.FieldByName("result").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

/// Copies the rows by one copy block; returns the number inserted.
int RunCopyBlock(RunStatements& s, const AnalysisKey& test, const std::vector<BlockRow>& rows) {
    // The row-by-row look-ups stay prepared for the row-by-row copy, whatever the tests
    // of a run need.
    for (const char* lookup : {transfer_sql::kTypeLookup, transfer_sql::kIndicatorLookup}) {
        SetStatement(s.dictionary, lookup);
        s.dictionary.Prepare();
    }
    SetStatement(s.patient, CopyBlock().c_str());
    s.patient.ParamByName("nom").SetInteger(test.nom);
    s.patient.ParamByName("test_day").SetDate(test.day);
    for (std::size_t i = 0; i < kBlockRows; ++i) {
        const std::string n = std::to_string(i);
        TIBXSQLVAR& codis = s.patient.ParamByName("codis" + n);
        TIBXSQLVAR& cod = s.patient.ParamByName("cod" + n);
        TIBXSQLVAR& result = s.patient.ParamByName("result" + n);
        if (i >= rows.size()) {
            codis.SetNull();
            cod.SetNull();
            result.SetNull();
            continue;
        }
        codis.SetInteger(rows[i].codis);
        cod.SetInteger(rows[i].cod);
        if (rows[i].result.empty())
            result.SetNull();
        else
            result.SetString(rows[i].result);
    }
    s.patient.ExecQuery();
    return static_cast<int>(s.patient.InsertedRows());
}

/// Copies a test that is not there yet by one copy block, then commits retaining. The one
/// statement leaves either all of the test's rows or none, so it needs no savepoint.
/// Returns nothing when the test is to be copied row by row instead: more rows than a
/// block takes, or a failure that may be about one row (the row-by-row copy then names the
/// indicator whose row fails).
std::optional<int> CopyAnalysisByBlock(TransferConnections& c, RunStatements& s,
                                       const AnalysisKey& test) {
    const std::optional<std::vector<BlockRow>> rows = ReadBlockRows(s.indicators, test);
    if (!rows)
        return std::nullopt;
    int inserted = 0;
    if (!rows->empty()) {
        try {
            inserted = RunCopyBlock(s, test, *rows);
        } catch (const std::exception& error) {
            if (EndsTheRun(error))
                throw;
            return std::nullopt;
        }
    }
    c.IBTransaction1.CommitRetaining();
    return inserted;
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
        if (const std::optional<int> inserted = CopyAnalysisByBlock(c, s, test))
            return *inserted;
        SetStatement(s.indicators, transfer_sql::kIndicators);
    }
    c.IBTransaction1.ExecuteImmediate(kSetSavepoint);
    savepointSet = true;
    s.indicators.ParamByName("nom").SetInteger(test.nom);
    s.indicators.ParamByName("codis").SetInteger(test.codis);
    s.indicators.ParamByName("dat_issled").SetDate(test.day);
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
            UndoFailedAnalysis(c.IBTransaction1, kUndoAnalysis, AnalysisText(test), error);
        if (EndsTheRun(error))
            throw;
        outcome.failure = error.what();
    } catch (...) {
        if (savepointSet)
            UndoFailedAnalysis(c.IBTransaction1, kUndoAnalysis, AnalysisText(test),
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
