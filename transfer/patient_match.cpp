/*
 * Decides whether a test belongs to a patient card by comparing the card number and the first
 * letters of the names. PatientMatches prefers an answer already stored in the window, then asks
 * for several tests at once, and last asks for the current test alone. CardInitialsDiffer explains
 * a miss afterwards. They reuse the caller's statement object, so each query begins by closing it
 * and setting its text.
 */
#include "transfer/patient_match.h"

#include "transfer/read_ahead.h"
#include "transfer/statements.h"

#include <string>
#include <string_view>

namespace {

/// The first character of a name as the prefix of the patient match: single-byte text, so
/// the first byte; an empty name gives the empty prefix.
std::string_view Initial(const std::string& name) {
    // The view points into the name, which must outlive its use.
    return std::string_view(name).substr(0, name.empty() ? 0 : 1);
}

} // namespace

void SetMatchParams(TIBSQL& patient, const ListedAnalysis& test, bool matchPatronymic,
                    const std::string& suffix) {
    patient.ParamByName("nom" + suffix).SetInteger(test.nom);
    patient.ParamByName("fam" + suffix).SetString(Initial(test.fam));
    patient.ParamByName("Imja" + suffix).SetString(Initial(test.imja));
    // The flag must be the one the statement text was chosen with, as the text decides whether
    // this parameter exists.
    if (matchPatronymic)
        patient.ParamByName("Otch" + suffix).SetString(Initial(test.otch));
}

bool PatientMatches(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic) {
    ListedAnalysis& test = window.Current();
    // An answer left by an earlier look-ahead is used without asking the database. The reference
    // into the window lets an answer recorded by this call show up in the test below.
    if (!test.matches)
        AskMatchesAhead(patient, window, matchPatronymic);
    // Still empty when the joint statement recorded nothing; the test is then asked alone.
    if (test.matches)
        return *test.matches;
    patient.Close();
    patient.SetSQL(matchPatronymic ? transfer_sql::kPatientMatchWithPatronymic
                                   : transfer_sql::kPatientMatch);
    SetMatchParams(patient, test, matchPatronymic, "");
    patient.ExecSingleRow();
    return !patient.Eof();
}

std::optional<InitialsDiffer> CardInitialsDiffer(TIBSQL& patient, const ListedAnalysis& test,
                                                 bool matchPatronymic) {
    patient.Close();
    patient.SetSQL(transfer_sql::kCardInitials);
    patient.ParamByName("nom").SetInteger(test.nom);
    patient.ParamByName("fam").SetString(Initial(test.fam));
    patient.ParamByName("Imja").SetString(Initial(test.imja));
    // Bound whatever matchPatronymic says, unlike in SetMatchParams, because this query has a
    // single text; the flag is applied to the result below.
    patient.ParamByName("Otch").SetString(Initial(test.otch));
    patient.ExecSingleRow();
    if (patient.Eof())
        return std::nullopt;
    InitialsDiffer differ;
    differ.Surname = patient.FieldByName("surname_differs").AsInteger() != 0;
    differ.FirstName = patient.FieldByName("first_name_differs").AsInteger() != 0;
    differ.Patronymic =
        matchPatronymic && patient.FieldByName("patronymic_differs").AsInteger() != 0;
    return differ;
}
