#include "transfer/read_ahead.h"

#include "ibx/param_names.h"
#include "transfer/patient_match.h"
#include "transfer/run_statements.h"
#include "transfer/statements.h"

#include <exception>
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

/// A row for each slot whose question is answered yes; an unused slot has NULL parameters
/// and no row.
std::string ExistsSlots(const char* statement) {
    return Slots(statement, [](const std::string& slot, const std::string& question) {
        return "select " + slot + " as slot from rdb$database where exists (" + question + ")";
    });
}

/// Built once per text, so that the statement object finds it prepared.
const std::string& MatchesAheadText(bool matchPatronymic) {
    static const std::string with = ExistsSlots(transfer_sql::kPatientMatchWithPatronymic);
    static const std::string without = ExistsSlots(transfer_sql::kPatientMatch);
    return matchPatronymic ? with : without;
}

const std::string& PresenceAheadText() {
    static const std::string text = ExistsSlots(transfer_sql::kDuplicateCheck);
    return text;
}

/// The indicator rows of each slot's test, tagged with the slot.
const std::string& IndicatorsAheadText() {
    static const std::string text =
        Slots(transfer_sql::kIndicators, [](const std::string& slot, const std::string& query) {
            return "select " + slot + " as slot, i.codis, i.cod, i.result from (" + query + ") i";
        });
    return text;
}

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

/// Reads the rows of each slot's test by a statement of slots whose one-test statement binds
/// the test's card, type code and day: those of the current test and of the later tests that
/// `takes`, into the member `rowsOf` of each. Records nothing when the statement fails.
template <typename Row, typename Takes, typename RowOfSql>
void ReadRowsAhead(TIBSQL& sql, TSourceWindow& window, const std::string& text, Takes takes,
                   RowOfSql rowOf, std::optional<std::vector<Row>> ListedAnalysis::*rowsOf) {
    std::vector<ListedAnalysis*> tests;
    for (ListedAnalysis* test : window.Ahead(kReadAhead))
        if (tests.empty() || takes(*test))
            tests.push_back(test);
    std::vector<std::vector<Row>> rows(tests.size());
    try {
        sql.Close();
        sql.SetSQL(text);
        BindSlots(sql, tests, {"nom", "codis", "dat_issled"},
                  [&sql](const ListedAnalysis& test, const std::string& suffix) {
                      BindAnalysisKey(sql, test, suffix);
                  });
        for (sql.ExecQuery(); !sql.Eof(); sql.Next())
            if (const auto slot = RowSlot(sql, tests.size()))
                rows[*slot].push_back(rowOf(sql));
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->*rowsOf = std::move(rows[i]);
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
/// `alsoHeld`, also held).
void ReadIndicatorsAhead(TIBSQL& indicators, TSourceWindow& window, bool alsoHeld) {
    ReadRowsAhead(
        indicators, window, IndicatorsAheadText(),
        [alsoHeld](const ListedAnalysis& test) { return ToBeRead(test, alsoHeld); }, RowOf,
        &ListedAnalysis::indicators);
}

/// Reads the record's results of the current test and of the later tests it holds.
void ReadRecordAhead(TIBSQL& patient, TSourceWindow& window) {
    ReadRowsAhead(
        patient, window, RecordAheadText(),
        [](const ListedAnalysis& test) {
            return !test.record && test.nom > 0 && test.codis > 0 && test.matches == true &&
                   test.present == true;
        },
        RecordRowOf, &ListedAnalysis::record);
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
        for (patient.ExecQuery(); !patient.Eof(); patient.Next())
            if (const auto slot = RowSlot(patient, tests.size()))
                matched[*slot] = true;
    } catch (const std::exception&) {
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
        tests[i]->matches = matched[i];
}

void AskPresenceAhead(TIBSQL& patient, TSourceWindow& window, unsigned long long hold) {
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
        for (patient.ExecQuery(); !patient.Eof(); patient.Next())
            if (const auto slot = RowSlot(patient, tests.size()))
                present[*slot] = true;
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

const std::vector<IndicatorRow>& CurrentIndicators(TIBSQL& indicators, TSourceWindow& window,
                                                   bool alsoHeld) {
    ListedAnalysis& test = window.Current();
    if (!test.indicators)
        ReadIndicatorsAhead(indicators, window, alsoHeld);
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
