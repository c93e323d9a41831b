#include "transfer/reconciliation.h"

#include "transfer/date_filter.h"
#include "transfer/read_ahead.h"
#include "transfer/record_comparison.h"
#include "transfer/statements.h"

#include <algorithm>
#include <utility>

namespace {

/// How many codes of each dictionary one look-up statement asks about.
constexpr std::size_t kCodeSlots = 16;

/// The first key of each slot's type code and indicator code, with the sub-selects of the
/// copy block, so that a code held twice gives the row the copy takes. An unused code is
/// NULL and finds no key.
const std::string& CodeKeysText() {
    static const std::string text = [] {
        std::string rows;
        for (std::size_t i = 0; i < kCodeSlots; ++i) {
            const std::string n = std::to_string(i);
            if (i > 0)
                rows += " union all ";
            rows += "select " + n + " as slot, " +
                    "(select first 1 n_lissl from sp_lab_issled where cod = :type" + n +
                    ") as type_key, "
                    "(select first 1 n_prlab from sp_priz_lab_issl where cod = :indicator" +
                    n + ") as indicator_key from rdb$database";
        }
        return rows;
    }();
    return text;
}

/// The covered days of `options` as a filter the record's side can take: the laboratory
/// server's day becomes a period of that one day.
TransferOptions CoveredDays(TIBSQL& laboratory, const TransferOptions& options) {
    TransferOptions days;
    days.DateFilter = options.DateFilter;
    days.FirstDay = options.FirstDay;
    days.LastDay = options.LastDay;
    days.Days = options.Days;
    if (options.DateFilter == TDateFilter::ServerToday) {
        SetStatement(laboratory, transfer_sql::kLaboratoryToday);
        laboratory.ExecSingleRow();
        const std::chrono::year_month_day today = laboratory.FieldByName("today").AsDate().Ymd();
        laboratory.Close();
        days.DateFilter = TDateFilter::Period;
        days.FirstDay = days.LastDay = today;
    }
    return days;
}

/// Adds to `ask` the codes of `codes` above 0 whose answer is not in `known`, while it has
/// room.
void Unknown(const std::vector<int>& codes, const std::map<int, bool>& known,
             std::vector<int>& ask) {
    for (const int code : codes)
        if (code > 0 && !known.contains(code) && ask.size() < kCodeSlots &&
            std::find(ask.begin(), ask.end(), code) == ask.end())
            ask.push_back(code);
}

std::string ResultsText(long results) {
    return std::to_string(results) + (results == 1 ? " result" : " results");
}

} // namespace

TReconciliation::TReconciliation(RunStatements& s, const TransferOptions& options,
                                 const LabKeys& labKeys)
    : s_(s), labKeys_(labKeys), days_(CoveredDays(s.indicators, options)), dryRun_(options.DryRun) {
}

void TReconciliation::Listed(const AnalysisKey& test) {
    listed_.insert(KeyOf(test));
}

void TReconciliation::Written(const AnalysisKey& test) {
    handled_.insert(KeyOf(test));
}

bool TReconciliation::Writable(const std::map<int, bool>& known, int code) const {
    const auto found = known.find(code);
    return found != known.end() && found->second;
}

void TReconciliation::AskCodes(TSourceWindow& window) {
    std::vector<int> types, indicators;
    for (const ListedAnalysis* test : window.Ahead(kReadAhead)) {
        if (!test->indicators)
            continue;
        std::vector<int> rowTypes, rowIndicators;
        for (const IndicatorRow& row : *test->indicators) {
            rowTypes.push_back(row.codis);
            rowIndicators.push_back(row.cod);
        }
        Unknown(rowTypes, types_, types);
        Unknown(rowIndicators, indicators_, indicators);
    }
    if (types.empty() && indicators.empty())
        return;
    SetStatement(s_.patient, CodeKeysText().c_str());
    for (std::size_t i = 0; i < kCodeSlots; ++i) {
        const std::string n = std::to_string(i);
        for (const auto& [name, codes] :
             {std::pair{"type", &types}, std::pair{"indicator", &indicators}}) {
            TIBXSQLVAR& code = s_.patient.ParamByName(name + n);
            if (i < codes->size())
                code.SetInteger((*codes)[i]);
            else
                code.SetNull();
        }
    }
    for (s_.patient.ExecQuery(); !s_.patient.Eof(); s_.patient.Next()) {
        const auto slot = static_cast<std::size_t>(s_.patient.FieldByName("slot").AsInteger());
        if (slot < types.size())
            types_[types[slot]] = !s_.patient.FieldByName("type_key").IsNull();
        if (slot < indicators.size())
            indicators_[indicators[slot]] = !s_.patient.FieldByName("indicator_key").IsNull();
    }
    s_.patient.Close();
}

void TReconciliation::CompareHeld(TSourceWindow& window, ExaminedAnalysis& examined) {
    ListedAnalysis& test = window.Current();
    if (!handled_.insert(KeyOf(test)).second)
        return;
    if (examined.RowsWritten > 0) {
        // A dry run's late results are not in the record, which a run would complete: its
        // comparison is the run's to make.
        if (dryRun_)
            return;
        // Late results the run has just added are in the record now: what was read ahead of
        // it is out of date.
        test.record.reset();
    }
    const std::vector<IndicatorRow>& rows =
        CurrentIndicators(s_.indicators, window, labKeys_, true);
    // Read before the look-ups of codes, which take the same statement object.
    const std::vector<RecordRow> held = CurrentRecord(s_.patient, window);
    AskCodes(window);
    // What a copy of the test would write today: the rows whose codes are above 0 and whose
    // type and indicator have a key on the patient side.
    std::vector<ComparedResult> laboratory, record;
    for (const IndicatorRow& row : rows)
        if (row.codis > 0 && row.cod > 0 && Writable(types_, row.codis) &&
            Writable(indicators_, row.cod))
            laboratory.push_back({row.cod, ComparedValue(row.result)});
    for (const RecordRow& row : held)
        record.push_back({row.cod, ComparedValue(row.result)});
    const ResultsComparison comparison = CompareResults(laboratory, record);
    if (comparison.Agrees())
        return;
    examined.Outcome = comparison.Outcome();
    examined.Message = comparison.Message();
}

std::vector<ExaminedAnalysis>
TReconciliation::NotInLaboratory(TransferConnections& c,
                                 const std::map<int, std::string>& typeNames) {
    std::map<Key, long> candidates; // the record's tests the run's list lacks, with results
    std::map<Key, TIBDate> dayOf;
    SetDateFilterStatement(
        s_.patient, days_,
        {transfer_sql::kRecordTestsPeriod, nullptr, transfer_sql::kRecordTestsDays});
    for (s_.patient.ExecQuery(); !s_.patient.Eof(); s_.patient.Next()) {
        AnalysisKey test;
        test.nom = s_.patient.FieldByName("nom").AsInteger();
        test.codis = s_.patient.FieldByName("codis").AsInteger();
        test.day = s_.patient.FieldByName("date_issled").AsDate();
        const Key key = KeyOf(test);
        if (listed_.contains(key))
            continue;
        candidates[key] += s_.patient.FieldByName("results").AsInteger();
        dayOf.emplace(key, test.day);
    }
    s_.patient.Close();
    if (!candidates.empty()) {
        TIBTransaction now;
        now.SetDefaultDatabase(&c.IBDatabase2);
        now.Params = {"read", "read_committed", "rec_version", "nowait"};
        now.StartTransaction();
        TIBSQL list;
        list.SetDatabase(&c.IBDatabase2);
        list.SetTransaction(&now);
        SetDateFilterStatement(list, days_,
                               {transfer_sql::kSourcePeriod, nullptr, transfer_sql::kSourceDays});
        for (list.ExecQuery(); !list.Eof() && !candidates.empty(); list.Next()) {
            AnalysisKey test;
            test.nom = list.FieldByName("nom").AsInteger();
            test.codis = list.FieldByName("codis").AsInteger();
            test.day = list.FieldByName("dat_issled").AsDate();
            candidates.erase(KeyOf(test));
        }
        list.Close();
        now.Commit();
    }
    std::vector<ExaminedAnalysis> tests;
    for (const auto& [key, results] : candidates) {
        ExaminedAnalysis test;
        test.Nom = std::get<1>(key);
        test.Codis = std::get<2>(key);
        test.Day = dayOf.at(key).Ymd();
        if (const auto name = typeNames.find(test.Codis); name != typeNames.end())
            test.TypeName = name->second;
        test.Outcome = AnalysisOutcome::NotInLaboratory;
        test.Message = "the record holds " + ResultsText(results) +
                       " of this card, type code and day; the laboratory lists no such test";
        tests.push_back(std::move(test));
    }
    return tests;
}

void ProveReconciliationReads(TIBSQL& patient) {
    SetStatement(patient, transfer_sql::kRecordResults);
    for (const char* name : {"nom", "codis", "dat_issled"})
        patient.ParamByName(name).SetNull();
    patient.ExecQuery();
    SetStatement(patient, CodeKeysText().c_str());
    for (std::size_t i = 0; i < kCodeSlots; ++i)
        for (const char* name : {"type", "indicator"})
            patient.ParamByName(name + std::to_string(i)).SetNull();
    patient.ExecQuery();
    SetStatement(patient, transfer_sql::kRecordTestsPeriod);
    for (const char* name : {"FirstDay", "LastDay"})
        patient.ParamByName(name).SetNull();
    patient.ExecQuery();
    patient.Close();
}
