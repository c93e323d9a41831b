#include "transfer/read_ahead.h"

#include "ibx/param_names.h"
#include "transfer/patient_match.h"
#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/statements.h"

#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

/// "_3" for slot 3: what the names of that slot's parameters end with.
std::string SlotSuffix(std::size_t slot) {
    std::string suffix(1, '_');
    suffix += std::to_string(slot);
    return suffix;
}

/// kReadAhead copies of `statement` under "union all", each with parameters of its own slot;
/// `slotSelect(slot, statement)` makes one copy from the statement with that slot's names.
template <typename SlotSelect> std::string Slots(const char* statement, SlotSelect slotSelect) {
    std::string text;
    for (std::size_t slot = 0; slot < kReadAhead; ++slot) {
        if (slot > 0)
            text += " union all ";
        text +=
            slotSelect(std::to_string(slot), ibx::SuffixNamedParams(statement, SlotSuffix(slot)));
    }
    return text;
}

/// A parameter of a question and the column whose type it takes.
struct QuestionParam {
    const char* name;
    const char* column;
};

/// One row, whose column `answers` has bit n set when slot n's question is answered yes (an
/// unused slot has NULL parameters and is answered no): a block, so that the answers come
/// back with the execute itself and take no fetch of a row per yes.
std::string ExistsSlots(const char* statement, std::initializer_list<QuestionParam> params) {
    std::string inputs, questions;
    for (std::size_t slot = 0; slot < kReadAhead; ++slot) {
        const std::string suffix = SlotSuffix(slot);
        for (const QuestionParam& param : params) {
            const std::string name = param.name + suffix;
            inputs += (inputs.empty() ? "" : ", ") + name + " type of column " + param.column +
                      " = :" + name;
        }
        questions += "if (exists (" + ibx::SuffixNamedParams(statement, suffix) +
                     ")) then answers = answers + " + std::to_string(1u << slot) + "; ";
    }
    return "execute block (" + inputs + ") returns (answers integer) as begin answers = 0; " +
           questions + "suspend; end";
}
static_assert(kReadAhead <= 31, "the answers of every slot fit in one integer");

/// The answer of `slot` among the answers.
bool Answer(TIBSQL& sql, std::size_t slot) {
    return ((sql.FieldByName("answers").AsInteger() >> slot) & 1) != 0;
}

/// Built once per text, so that the statement object finds it prepared.
const std::string& MatchesAheadText(bool matchPatronymic) {
    static const std::string with =
        ExistsSlots(transfer_sql::kPatientMatchWithPatronymic, {{"nom", "karta.nom"},
                                                                {"fam", "karta.fam"},
                                                                {"Imja", "karta.Imja"},
                                                                {"Otch", "karta.Otch"}});
    static const std::string without =
        ExistsSlots(transfer_sql::kPatientMatch,
                    {{"nom", "karta.nom"}, {"fam", "karta.fam"}, {"Imja", "karta.Imja"}});
    return matchPatronymic ? with : without;
}

const std::string& PresenceAheadText() {
    static const std::string text =
        ExistsSlots(transfer_sql::kDuplicateCheck, {{"nom", "lab_issl_bol.nom"},
                                                    {"codis", "sp_lab_issled.cod"},
                                                    {"dat_issled", "lab_issl_bol.date_issled"}});
    return text;
}

/// The indicator rows of each slot's test, tagged with the slot; its parameters, by place,
/// are each slot's card, day and laboratory type key.
const std::string& IndicatorsAheadText() {
    static const std::string text = Slots(
        transfer_sql::kIndicatorsOfTypeKey, [](const std::string& slot, const std::string& query) {
            return "select " + slot + " as slot, i.n_prlab, i.result from (" + query + ") i";
        });
    return text;
}
constexpr int kIndicatorsAheadParams = 3;

/// Binds the slots' parameters: `bind(test, suffix)` for the slots of `tests`, NULL for each
/// of `names` in the others.
template <typename Bind>
void BindSlots(TIBSQL& sql, const std::vector<ListedAnalysis*>& tests,
               const std::vector<const char*>& names, Bind bind) {
    for (std::size_t slot = 0; slot < kReadAhead; ++slot) {
        const std::string suffix = SlotSuffix(slot);
        if (slot < tests.size()) {
            bind(*tests[slot], suffix);
            continue;
        }
        for (const char* name : names)
            sql.ParamByName(name + suffix).SetNull();
    }
}

/// The slot of the row `sql` stands on, when it is one of `count` slots.
std::optional<std::size_t> RowSlot(TIBSQL& sql, std::size_t count) {
    const int slot = sql.FieldByName("slot").AsInteger();
    if (slot < 0 || static_cast<std::size_t>(slot) >= count)
        return std::nullopt;
    return static_cast<std::size_t>(slot);
}

/// Whether a later test of the window's list is one the read-ahead of indicators takes: one
/// that is to be copied by what is known of it, or with `alsoHeld` one held already.
bool ToBeRead(const ListedAnalysis& test, bool alsoHeld) {
    return !test.indicators && test.nom > 0 && test.codis > 0 && test.matches == true &&
           (test.present == false || (alsoHeld && test.present == true));
}

/// The record's results of each slot's test, tagged with the slot.
const std::string& RecordAheadText() {
    static const std::string text =
        Slots(transfer_sql::kRecordResults, [](const std::string& slot, const std::string& query) {
            return "select " + slot + " as slot, r.cod, r.result from (" + query + ") r";
        });
    return text;
}

RecordRow RecordRowOf(TIBSQL& patient) {
    return {patient.FieldByName("cod").AsInteger(), patient.FieldByName("result").AsString()};
}

IndicatorRow RowOf(TIBSQL& indicators) {
    IndicatorRow row;
    row.codis = indicators.FieldByName("codis").AsInteger();
    row.cod = indicators.FieldByName("cod").AsInteger();
    row.result = indicators.FieldByName("result").AsString();
    return row;
}

/// The laboratory type key the rows of a test carry, when one key has the test's code.
std::optional<long long> TypeKeyOf(const LabKeys& keys, const ListedAnalysis& test) {
    if (!keys.usable)
        return std::nullopt;
    const auto found = keys.typeKeyOfCode.find(test.codis);
    if (found == keys.typeKeyOfCode.end())
        return std::nullopt;
    return found->second;
}

/// The rows of `test` by the one-test statement set on `sql`, whose failure is raised.
template <typename RowOfSql> auto OwnRows(TIBSQL& sql, const AnalysisKey& test, RowOfSql rowOf) {
    BindAnalysisKey(sql, test);
    std::vector<decltype(rowOf(sql))> rows;
    for (sql.ExecQuery(); !sql.Eof(); sql.Next())
        rows.push_back(rowOf(sql));
    return rows;
}

/// Reads the indicator rows of the current test and of the later tests to be copied (with
/// `alsoHeld`, also held) whose rows the laboratory's keys can join. Records nothing when the
/// statement fails.
void ReadIndicatorsAhead(TIBSQL& indicators, TSourceWindow& window, const LabKeys& keys,
                         bool alsoHeld) {
    std::vector<ListedAnalysis*> tests;
    std::vector<long long> typeKeys;
    bool current = true;
    for (ListedAnalysis* test : window.Ahead(kReadAhead)) {
        const auto typeKey = TypeKeyOf(keys, *test);
        if (typeKey && (current || ToBeRead(*test, alsoHeld))) {
            tests.push_back(test);
            typeKeys.push_back(*typeKey);
        }
        current = false;
    }
    if (tests.empty())
        return;
    std::vector<std::vector<IndicatorRow>> rows(tests.size());
    try {
        indicators.Close();
        indicators.SetSQL(IndicatorsAheadText());
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const int first = static_cast<int>(i) * kIndicatorsAheadParams;
            indicators.Param(first).SetInteger(tests[i]->nom);
            indicators.Param(first + 1).SetDate(tests[i]->day);
            indicators.Param(first + 2).SetInteger(typeKeys[i]);
        }
        // The join with the indicator dictionary: a result whose key it lacks is no row.
        for (indicators.ExecQuery(); !indicators.Eof(); indicators.Next()) {
            const auto slot = RowSlot(indicators, tests.size());
            TIBXSQLVAR& key = indicators.FieldByName("n_prlab");
            if (!slot || key.IsNull())
                continue;
            const auto code = keys.indicatorCodeOfKey.find(key.AsInt64());
            if (code == keys.indicatorCodeOfKey.end())
                continue;
            rows[*slot].push_back(
                {tests[*slot]->codis, code->second, indicators.FieldByName("result").AsString()});
        }
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->indicators = std::move(rows[i]);
}

/// Reads the record's results of the current test and of the later tests it holds, by a
/// statement of slots. Records nothing when the statement fails.
void ReadRecordAhead(TIBSQL& patient, TSourceWindow& window) {
    std::vector<ListedAnalysis*> tests;
    for (ListedAnalysis* test : window.Ahead(kReadAhead))
        if (tests.empty() || (!test->record && test->nom > 0 && test->codis > 0 &&
                              test->matches == true && test->present == true))
            tests.push_back(test);
    std::vector<std::vector<RecordRow>> rows(tests.size());
    try {
        patient.Close();
        patient.SetSQL(RecordAheadText());
        BindSlots(patient, tests, {"nom", "codis", "dat_issled"},
                  [&patient](const ListedAnalysis& test, const std::string& suffix) {
                      BindAnalysisKey(patient, test, suffix);
                  });
        for (patient.ExecQuery(); !patient.Eof(); patient.Next())
            if (const auto slot = RowSlot(patient, tests.size()))
                rows[*slot].push_back(RecordRowOf(patient));
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->record = std::move(rows[i]);
}

} // namespace

void AskMatchesAhead(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic) {
    std::vector<ListedAnalysis*> tests;
    for (ListedAnalysis* test : window.Ahead(kReadAhead))
        if (test->nom > 0 && !test->matches)
            tests.push_back(test);
    std::vector<bool> matched(tests.size(), false);
    try {
        patient.Close();
        patient.SetSQL(MatchesAheadText(matchPatronymic));
        std::vector<const char*> names{"nom", "fam", "Imja"};
        if (matchPatronymic)
            names.push_back("Otch");
        BindSlots(patient, tests, names,
                  [&](const ListedAnalysis& test, const std::string& suffix) {
                      SetMatchParams(patient, test, matchPatronymic, suffix);
                  });
        patient.ExecSingleRow();
        for (std::size_t i = 0; i < tests.size(); ++i)
            matched[i] = Answer(patient, i);
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->matches = matched[i];
}

void AskPresenceAhead(TIBSQL& patient, TSourceWindow& window, unsigned long long hold,
                      const std::function<void()>& execute) {
    std::vector<ListedAnalysis*> tests;
    for (ListedAnalysis* test : window.Ahead(kReadAhead))
        if (tests.empty() || (test->nom > 0 && test->matches == true &&
                              (!test->present || test->presentHold != hold)))
            tests.push_back(test);
    std::vector<bool> present(tests.size(), false);
    try {
        patient.Close();
        patient.SetSQL(PresenceAheadText());
        BindSlots(patient, tests, {"nom", "codis", "dat_issled"},
                  [&patient](const ListedAnalysis& test, const std::string& suffix) {
                      BindAnalysisKey(patient, test, suffix);
                  });
        execute();
        for (std::size_t i = 0; i < tests.size(); ++i)
            present[i] = Answer(patient, i);
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i) {
        tests[i]->present = present[i];
        tests[i]->presentHold = hold;
    }
}

void ForgetPresenceOfCopied(TSourceWindow& window) {
    const ListedAnalysis& copied = window.Current();
    for (ListedAnalysis* test : window.Ahead(kReadAhead))
        if (test != &copied && test->nom == copied.nom && test->codis == copied.codis &&
            test->day == copied.day) {
            test->present.reset();
            test->record.reset();
        }
}

LabKeys ReadLabKeys(TIBSQL& indicators) {
    LabKeys keys;
    std::set<int> repeatedCodes;
    try {
        SetStatement(indicators, transfer_sql::kLabKeys);
        for (indicators.ExecQuery(); !indicators.Eof(); indicators.Next()) {
            TIBXSQLVAR& key = indicators.FieldByName("lab_key");
            if (key.IsNull())
                continue; // joins nothing
            const long long labKey = key.AsInt64();
            const int code = indicators.FieldByName("cod").AsInteger();
            if (indicators.FieldByName("dictionary").AsInteger() == 1) {
                if (!keys.indicatorCodeOfKey.emplace(labKey, code).second)
                    return {};
                continue;
            }
            if (!keys.typeKeyOfCode.emplace(code, labKey).second)
                repeatedCodes.insert(code);
        }
        indicators.Close();
    } catch (const std::exception& error) {
        if (EndsTheRun(error))
            throw;
        indicators.CloseQuietly();
        return {};
    }
    // A code of several rows (or of one key twice) joins rows of several keys, or each row
    // twice: its tests are read by their own query. A key that repeats under other codes joins
    // one row of the test's code, as here.
    for (const int code : repeatedCodes)
        keys.typeKeyOfCode.erase(code);
    keys.usable = true;
    return keys;
}

const std::vector<IndicatorRow>& CurrentIndicators(TIBSQL& indicators, TSourceWindow& window,
                                                   const LabKeys& keys, bool alsoHeld) {
    ListedAnalysis& test = window.Current();
    if (!test.indicators)
        ReadIndicatorsAhead(indicators, window, keys, alsoHeld);
    SetStatement(indicators, transfer_sql::kIndicators);
    if (!test.indicators)
        test.indicators = OwnRows(indicators, test, RowOf);
    return *test.indicators;
}

const std::vector<RecordRow>& CurrentRecord(TIBSQL& patient, TSourceWindow& window) {
    ListedAnalysis& test = window.Current();
    if (!test.record)
        ReadRecordAhead(patient, window);
    if (!test.record) {
        SetStatement(patient, transfer_sql::kRecordResults);
        test.record = OwnRows(patient, test, RecordRowOf);
    }
    return *test.record;
}
