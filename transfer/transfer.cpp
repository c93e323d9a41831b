#include "transfer/transfer.h"

#include <exception>
#include <string_view>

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
const char* const kPatientMatch = "select nom, fam, Imja, Otch from karta "
                                  "where nom = :nom and fam starting with :fam "
                                  "and Imja starting with :Imja";
const char* const kPatientMatchWithPatronymic =
    "select nom, fam, Imja, Otch from karta "
    "where nom = :nom and fam starting with :fam "
    "and Imja starting with :Imja and Otch starting with :Otch";
const char* const kDuplicateCheck =
    "select lab_issl_bol.n_isbol "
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
const char* const kTypeLookup = "select * from sp_lab_issled where cod = :codis";
const char* const kIndicatorLookup = "select * from sp_priz_lab_issl where cod = :cod";
const char* const kResultInsert =
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
    "values (:nom, :n_lissl, :n_prlab, :date_issled, :result)";
} // namespace transfer_sql

namespace {

// Savepoint statements run without a prepared handle: they take no parameters.
constexpr const char* kSetSavepoint = "SAVEPOINT TRANSFER_TEST";
constexpr const char* kUndoTest = "ROLLBACK TO SAVEPOINT TRANSFER_TEST";

/// Closes the object and gives it a new text; parameters are bound by the caller, then
/// ExecQuery runs it.
void SetStatement(TIBSQL& sql, const char* text) {
    sql.Close();
    sql.SetSQL(text);
}

void Call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

/// The first character of a name as the prefix of the patient match: single-byte text, so
/// the first byte; an empty name gives the empty prefix.
std::string_view Initial(const std::string& name) {
    return std::string_view(name).substr(0, name.empty() ? 0 : 1);
}

/// Copies one test: every indicator row with a value whose codes are known on the patient
/// side, then commits the patient side retaining its context.
void CopyTest(TransferConnections& c, int nom, int codis, const TIBDate& day, bool& savepointSet) {
    TIBSQL& indicators = c.IBSQL5;
    // Set before anything can fail, so that a failure report never shows the name of an
    // earlier test's indicator.
    SetStatement(indicators, transfer_sql::kIndicators);
    c.IBTransaction1.ExecuteImmediate(kSetSavepoint);
    savepointSet = true;
    indicators.ParamByName("nom").SetInteger(nom);
    indicators.ParamByName("codis").SetInteger(codis);
    indicators.ParamByName("dat_issled").SetDate(day);
    indicators.ExecQuery();

    while (!indicators.Eof()) {
        const int rowCodis = indicators.FieldByName("codis").AsInteger();
        const int rowCod = indicators.FieldByName("cod").AsInteger();
        if (rowCodis > 0 && rowCod > 0) {
            SetStatement(c.IBSQL3, transfer_sql::kTypeLookup);
            c.IBSQL3.ParamByName("codis").SetInteger(rowCodis);
            c.IBSQL3.ExecQuery();
            if (!c.IBSQL3.Eof()) {
                // Read before IBSQL3 is reused for the indicator look-up.
                const std::string typeKey = c.IBSQL3.FieldByName("n_lissl").AsString();
                SetStatement(c.IBSQL3, transfer_sql::kIndicatorLookup);
                c.IBSQL3.ParamByName("cod").SetInteger(rowCod);
                c.IBSQL3.ExecQuery();
                if (!c.IBSQL3.Eof()) {
                    const std::string indicatorKey = c.IBSQL3.FieldByName("n_prlab").AsString();
                    if (!typeKey.empty() && !indicatorKey.empty()) {
                        SetStatement(c.IBSQL1, transfer_sql::kResultInsert);
                        c.IBSQL1.ParamByName("nom").SetInteger(nom);
                        c.IBSQL1.ParamByName("n_lissl").SetString(typeKey);
                        c.IBSQL1.ParamByName("n_prlab").SetString(indicatorKey);
                        c.IBSQL1.ParamByName("date_issled")
                            .SetDate(indicators.FieldByName("dat_issled").AsDate());
                        const std::string result = indicators.FieldByName("result").AsString();
                        if (result.empty())
                            c.IBSQL1.ParamByName("result").SetNull();
                        else
                            c.IBSQL1.ParamByName("result").SetString(result);
                        c.IBSQL1.ExecQuery();
                    }
                }
            }
        }
        indicators.Next();
    }
    c.IBTransaction1.CommitRetaining();
}

/// The indicator name for a failed test's report. When the indicator query failed before
/// its columns were known there is no name to read, which must not end the run.
std::string FailedIndicatorName(TIBSQL& indicators) {
    if (indicators.FieldCount() == 0)
        return {};
    return indicators.FieldByName("name").AsString();
}

} // namespace

TransferSummary TransferAnalyses(TransferConnections& c, const TransferOptions& options) {
    TransferSummary summary; // counted by the transfer's rework
    c.StartTransactions();

    TIBSQL& source = c.IBSQL4;
    if (options.DateFilter == TDateFilter::Period) {
        SetStatement(source, transfer_sql::kSourcePeriod);
        source.ParamByName("FirstDay").SetDate(TIBDate::FromYmd(options.FirstDay));
        source.ParamByName("LastDay").SetDate(TIBDate::FromYmd(options.LastDay));
    } else {
        SetStatement(source, transfer_sql::kSourceServerToday);
    }
    source.ExecQuery();
    Call(options.OnSourceOpened);

    while (!source.Eof()) {
        Call(options.OnSourceRow);
        const int nom = source.FieldByName("nom").AsInteger();
        if (nom > 0) {
            SetStatement(c.IBSQL1, options.MatchPatronymic
                                       ? transfer_sql::kPatientMatchWithPatronymic
                                       : transfer_sql::kPatientMatch);
            c.IBSQL1.ParamByName("nom").SetInteger(nom);
            c.IBSQL1.ParamByName("fam").SetString(Initial(source.FieldByName("fam").AsString()));
            c.IBSQL1.ParamByName("Imja").SetString(Initial(source.FieldByName("Imja").AsString()));
            if (options.MatchPatronymic)
                c.IBSQL1.ParamByName("Otch").SetString(
                    Initial(source.FieldByName("Otch").AsString()));
            c.IBSQL1.ExecQuery();
            if (!c.IBSQL1.Eof()) {
                const TIBDate day = source.FieldByName("dat_issled").AsDate();
                const int codis = source.FieldByName("codis").AsInteger();
                // The duplicate check runs even for a type code that is then not accepted.
                SetStatement(c.IBSQL1, transfer_sql::kDuplicateCheck);
                c.IBSQL1.ParamByName("nom").SetInteger(nom);
                c.IBSQL1.ParamByName("codis").SetInteger(codis);
                c.IBSQL1.ParamByName("dat_issled").SetDate(day);
                c.IBSQL1.ExecQuery();
                if (codis > 0 && c.IBSQL1.Eof()) {
                    // The per-test guard. The savepoint makes a failed test leave no rows
                    // behind: a partial copy would make the duplicate check skip the rest of
                    // the test for good, so the whole test is left for a later run instead.
                    bool savepointSet = false;
                    bool failed = false;
                    std::string message;
                    try {
                        CopyTest(c, nom, codis, day, savepointSet);
                    } catch (const std::exception& error) {
                        failed = true;
                        message = error.what();
                    } catch (...) {
                        failed = true;
                        message = "unknown failure";
                    }
                    if (failed) {
                        if (savepointSet)
                            c.IBTransaction1.ExecuteImmediate(kUndoTest);
                        source.Next();
                        if (options.OnTestFailed) {
                            TestFailure failure;
                            failure.IndicatorName = FailedIndicatorName(c.IBSQL5);
                            failure.Message = std::move(message);
                            failure.Nom = nom;
                            failure.Codis = codis;
                            failure.Day = day;
                            options.OnTestFailed(failure);
                        }
                        continue;
                    }
                }
            }
        }
        source.Next();
    }

    Call(options.OnSourceExhausted);
    c.IBSQL1.Close();
    c.IBTransaction1.Commit();
    c.IBTransaction2.Commit();
    return summary;
}
