/*
 * Carries one indicator row at a time from the indicator query's current row to the patient
 * database. The row's two codes are first translated into patient-side keys through a shared
 * dictionary statement, then the row is skipped, counted as present, counted as a dry-run write,
 * or inserted. The presence check and the insert share the patient statement, so each sets its own
 * text and parameters before running. The caller moves the indicator query from row to row.
 */
#include "transfer/analysis_copy.h"

#include "transfer/statements.h"

namespace {

/// The first dictionary row with the code: whether there is one, and its key (the empty text
/// when NULL).
struct DictionaryKey {
    bool found = false;
    std::string key;
};

DictionaryKey PatientKey(TIBSQL& dictionary, const char* lookup, const char* codeParam, int code,
                         const char* keyColumn) {
    SetStatement(dictionary, lookup);
    dictionary.ParamByName(codeParam).SetInteger(code);
    dictionary.ExecSingleRow();
    if (dictionary.Eof())
        return {};
    return {true, dictionary.FieldByName(keyColumn).AsString()};
}

} // namespace

void RowByRowCopy::CopyRow(AnalysisCopy& copy) {
    ++copy.rowsListed;
    const int rowCodis = s_.indicators.FieldByName("codis").AsInteger();
    const int rowCod = s_.indicators.FieldByName("cod").AsInteger();
    // Leaves typeKey untouched: codis 5 with cod 0 records a skip for 0 and asks the dictionary
    // nothing.
    if (rowCodis <= 0 || rowCod <= 0) {
        copy.skipped.push_back({RowSkip::CodeNotAboveZero, rowCod});
        return;
    }
    // The type key is read before the dictionary statement is reused for the indicator.
    const DictionaryKey type =
        PatientKey(s_.dictionary, transfer_sql::kTypeLookup, "codis", rowCodis, "n_lissl");
    if (!type.found) {
        copy.typeKey = TypeKeyFound::Missing;
        return; // no test type with this code: the indicator is not even looked up
    }
    copy.typeKey = type.key.empty() ? TypeKeyFound::Null : TypeKeyFound::Found;
    const DictionaryKey indicator =
        PatientKey(s_.dictionary, transfer_sql::kIndicatorLookup, "cod", rowCod, "n_prlab");
    if (!indicator.found) {
        copy.skipped.push_back({RowSkip::NotInDictionary, rowCod});
        return;
    }
    // Tested only after the indicator look-up, so an unknown indicator is still listed as skipped
    // when the type key is NULL.
    if (type.key.empty())
        return;
    if (indicator.key.empty()) {
        copy.skipped.push_back({RowSkip::NullKey, rowCod});
        return;
    }
    const TIBDate day = s_.indicators.FieldByName("dat_issled").AsDate();
    if (mode_.onlyMissing && ResultPresent(type.key, indicator.key, day)) {
        ++copy.rowsPresent;
        return;
    }
    ++copy.rowsWritten;
    if (mode_.dryRun) {
        // With nothing inserted, a later row with the same keys would not be found by the query;
        // remembering the pair makes it count as present, not as a second write.
        if (mode_.onlyMissing)
            wouldWrite_.emplace(type.key, indicator.key);
        return;
    }

    SetStatement(s_.patient, transfer_sql::kResultInsert);
    s_.patient.ParamByName("nom").SetInteger(nom_);
    s_.patient.ParamByName("n_lissl").SetString(type.key);
    s_.patient.ParamByName("n_prlab").SetString(indicator.key);
    s_.patient.ParamByName("date_issled").SetDate(day);
    const std::string result = s_.indicators.FieldByName("result").AsString();
    if (result.empty())
        s_.patient.ParamByName("result").SetNull();
    else
        s_.patient.ParamByName("result").SetString(result);
    s_.patient.ExecQuery();
}

bool RowByRowCopy::ResultPresent(const std::string& typeKey, const std::string& indicatorKey,
                                 const TIBDate& day) {
    // The set is filled only by a dry run of late results; otherwise the query alone decides.
    if (wouldWrite_.contains({typeKey, indicatorKey}))
        return true;
    SetStatement(s_.patient, transfer_sql::kResultPresent);
    s_.patient.ParamByName("nom").SetInteger(nom_);
    s_.patient.ParamByName("n_lissl").SetString(typeKey);
    s_.patient.ParamByName("n_prlab").SetString(indicatorKey);
    s_.patient.ParamByName("date_issled").SetDate(day);
    s_.patient.ExecSingleRow();
    return !s_.patient.Eof();
}
