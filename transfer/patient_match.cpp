#include "transfer/patient_match.h"

#include "ibx/param_names.h"
#include "transfer/statements.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

/// "_3" for slot 3: what the names of that slot's parameters end with.
std::string SlotSuffix(std::size_t slot) {
    std::string suffix(1, '_');
    suffix += std::to_string(slot);
    return suffix;
}

/// A row for each slot whose card matches; an unused slot has NULL parameters and no row.
std::string BuildMatchesAheadText(bool matchPatronymic) {
    const char* match =
        matchPatronymic ? transfer_sql::kPatientMatchWithPatronymic : transfer_sql::kPatientMatch;
    std::string text;
    for (std::size_t slot = 0; slot < kMatchesAhead; ++slot) {
        if (slot > 0)
            text += " union all ";
        text += "select " + std::to_string(slot) + " as slot from rdb$database where exists (" +
                ibx::SuffixNamedParams(match, SlotSuffix(slot)) + ")";
    }
    return text;
}

/// Built once per text, so that the statement object finds it prepared.
const std::string& MatchesAheadText(bool matchPatronymic) {
    static const std::string with = BuildMatchesAheadText(true);
    static const std::string without = BuildMatchesAheadText(false);
    return matchPatronymic ? with : without;
}

/// The first character of a name as the prefix of the patient match: single-byte text, so
/// the first byte; an empty name gives the empty prefix.
std::string_view Initial(const std::string& name) {
    return std::string_view(name).substr(0, name.empty() ? 0 : 1);
}

/// Gives the statement the test's number and initials, its parameters named with `suffix`.
void SetMatchParams(TIBSQL& patient, const ListedAnalysis& test, bool matchPatronymic,
                    const std::string& suffix) {
    patient.ParamByName("nom" + suffix).SetInteger(test.nom);
    patient.ParamByName("fam" + suffix).SetString(Initial(test.fam));
    patient.ParamByName("Imja" + suffix).SetString(Initial(test.imja));
    if (matchPatronymic)
        patient.ParamByName("Otch" + suffix).SetString(Initial(test.otch));
}

/// Asks the match of the current test and of the tests after it whose card number is above
/// zero and whose match is not known yet. Records nothing when the statement fails.
void AskMatchesAhead(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic) {
    std::vector<ListedAnalysis*> tests;
    for (ListedAnalysis* test : window.Ahead(kMatchesAhead))
        if (test->nom > 0 && !test->matches)
            tests.push_back(test);
    std::vector<bool> matched(tests.size(), false);
    try {
        patient.Close();
        patient.SetSQL(MatchesAheadText(matchPatronymic));
        for (std::size_t slot = 0; slot < kMatchesAhead; ++slot) {
            const std::string suffix = SlotSuffix(slot);
            if (slot < tests.size()) {
                SetMatchParams(patient, *tests[slot], matchPatronymic, suffix);
                continue;
            }
            for (const char* name : {"nom", "fam", "Imja", "Otch"})
                if (matchPatronymic || std::string_view(name) != "Otch")
                    patient.ParamByName(name + suffix).SetNull();
        }
        for (patient.ExecQuery(); !patient.Eof(); patient.Next()) {
            const int slot = patient.FieldByName("slot").AsInteger();
            if (slot >= 0 && static_cast<std::size_t>(slot) < tests.size())
                matched[static_cast<std::size_t>(slot)] = true;
        }
    } catch (const std::exception&) {
        // The current test is then asked by its own statement: a failure that is about it
        // is met there, and one about a later test is met at that test.
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->matches = matched[i];
}

} // namespace

bool PatientMatches(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic) {
    ListedAnalysis& test = window.Current();
    if (!test.matches)
        AskMatchesAhead(patient, window, matchPatronymic);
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
