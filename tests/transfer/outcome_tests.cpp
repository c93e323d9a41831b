// The outcome of every examined test: one fixture in which each outcome occurs, each test's
// outcome, reasons and counts checked against what the copy decides; and the same fixture as
// a dry run, which tells the same outcomes and leaves both databases as they were.

#include "transfer/analysis_outcome.h"
#include "transfer_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

/// The fixture: cards 10 to 13 on the patient side, tests of 2005-03-05 in the laboratory,
/// each made for one outcome.
void BuildEveryOutcome(const TransferDatabases& dbs) {
    testsupport::ExecuteSql(dbs.patient, R"(
        insert into karta values (10, 'Иванов', 'Иван', 'Иванович');
        insert into karta values (11, 'Петров', 'Пётр', 'Петрович');
        insert into karta values (12, 'Сидоров', 'Семён', 'Сергеевич');
        insert into karta values (13, 'Кузнецов', 'Олег', null);
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (70, 0, 'С кодом 0');
        insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)
            values (10, 52, 61, '2005-03-05', 'уже есть');
        insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)
            values (11, 52, 61, '2005-03-05', 'уже есть');
        alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');
    )");
    testsupport::ExecuteSql(dbs.lab, R"(
        insert into sp_lab_issled (n_lissl, cod, name) values (5, null, 'Код NULL');
        insert into sp_lab_issled (n_lissl, cod, name) values (4, 0, 'Без кода');
        insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
        insert into lab_issl_bol values (101, 1, 1, 1, '140');
        insert into lab_issl_bol values (102, 1, 1, 2, '4,5');
        insert into lab_issl_bol values (103, 1, 1, 9, 'вне словаря');
        insert into lab_issl_bol values (104, 1, 1, 8, 'код 0');
        insert into lab_issl_bol values (105, 1, 1, 3, null);
        insert into issled values (2, 2, 10, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
        insert into lab_issl_bol values (201, 2, 2, 1, '5,1');
        insert into issled values (3, 2, 11, '2005-03-05', 'Петров', 'Пётр', 'Петрович');
        insert into lab_issl_bol values (301, 3, 2, 1, '5,2');
        insert into lab_issl_bol values (302, 3, 2, 4, '6,3');
        insert into issled values (4, 1, 20, '2005-03-05', 'Никитин', 'Иван', 'Ильич');
        insert into lab_issl_bol values (401, 4, 1, 1, '130');
        insert into issled values (5, 1, 11, '2005-03-05', 'Смирнов', 'Пётр', 'Петрович');
        insert into lab_issl_bol values (501, 5, 1, 1, '131');
        insert into issled values (6, 1, 0, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
        insert into issled values (7, 1, null, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
        insert into issled values (8, 4, 12, '2005-03-05', 'Сидоров', 'Семён', 'Сергеевич');
        insert into lab_issl_bol values (801, 8, 4, 1, '1');
        insert into issled values (9, 3, 12, '2005-03-05', 'Сидоров', 'Семён', 'Сергеевич');
        insert into lab_issl_bol values (901, 9, 3, 1, '2');
        insert into issled values (10, 1, 12, '2005-03-05', 'Сидоров', 'Семён', 'Сергеевич');
        insert into lab_issl_bol values (1001, 10, 1, 1, null);
        insert into issled values (11, 2, 12, '2005-03-05', 'Сидоров', 'Семён', 'Сергеевич');
        insert into lab_issl_bol values (1101, 11, 2, 9, 'вне словаря');
        insert into lab_issl_bol values (1102, 11, 2, 8, 'код 0');
        insert into issled values (12, 1, 13, '2005-03-05', 'Кузнецов', 'Олег', 'Олегович');
        insert into lab_issl_bol values (1201, 12, 1, 1, '7');
        insert into lab_issl_bol values (1202, 12, 1, 2, 'FAIL');
        insert into issled values (13, 99, 10, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
        insert into issled values (14, 5, 11, '2005-03-05', 'Петров', 'Пётр', 'Петрович');
        insert into lab_issl_bol values (1401, 14, 5, 1, '3');
    )");
}

/// What one test is expected to get, by card and type code (unique in the fixture).
struct ExpectedOutcome {
    int nom;
    int codis;
    AnalysisOutcome outcome;
    int rowsWritten;
    std::string skipped; ///< "reason:code" of each skipped row, in order
    std::string detail;  ///< initials that differ ("SFP"), or the message's start
};

/// The skipped rows as "reason:code", sorted: the server delivers a test's rows in no order.
std::string SkippedText(const ExaminedAnalysis& e) {
    std::vector<std::string> rows;
    for (const SkippedRow& row : e.SkippedRows)
        rows.push_back((row.Reason == RowSkip::CodeNotAboveZero  ? "zero:"
                        : row.Reason == RowSkip::NotInDictionary ? "missing:"
                                                                 : "null:") +
                       std::to_string(row.Code));
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& row : rows)
        text += (text.empty() ? "" : " ") + row;
    return text;
}

std::string DetailText(const ExaminedAnalysis& e) {
    if (e.Outcome == AnalysisOutcome::Initials)
        return std::string(e.Initials.Surname ? "S" : "") + (e.Initials.FirstName ? "F" : "") +
               (e.Initials.Patronymic ? "P" : "");
    return e.Message.substr(0, e.Message.find(' ') == std::string::npos ? e.Message.size() : 12);
}

using Outcome = AnalysisOutcome;

/// Every test of the fixture, a run with the patronymic matched and late results copied.
const std::vector<ExpectedOutcome> kEveryOutcome = {
    {10, 101, Outcome::Copied, 2, "missing:299 zero:0", ""},
    {10, 102, Outcome::Present, 0, "", ""},
    {11, 102, Outcome::LateResults, 1, "", ""},
    {20, 101, Outcome::NoCard, 0, "", ""},
    {11, 101, Outcome::Initials, 0, "", "S"},
    {0, 101, Outcome::BadCard, 0, "", ""},
    {0, 101, Outcome::BadCard, 0, "", ""},
    {12, 0, Outcome::BadType, 0, "", ""},
    {11, 0, Outcome::BadType, 0, "", "the laborato"},
    {12, 103, Outcome::TypeUnknown, 0, "", "the patient "},
    {12, 101, Outcome::NoResults, 0, "", ""},
    {12, 102, Outcome::IndicatorsUnknown, 0, "missing:299 zero:0", ""},
    {13, 101, Outcome::Initials, 0, "", "P"},
};

class OutcomeTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        BuildEveryOutcome(dbs);
        Open();
    }

    /// Runs over the fixture's day and returns what the hook heard, by test.
    std::vector<ExaminedAnalysis> Run(TransferOptions options) {
        std::vector<ExaminedAnalysis> heard;
        options.CopyLateResults = true;
        options.OnTestExamined = [&heard](const ExaminedAnalysis& e) { heard.push_back(e); };
        summary = TransferAnalyses(connections, options);
        return heard;
    }

    TransferSummary summary;
};

void ExpectOutcomes(const std::vector<ExaminedAnalysis>& heard,
                    const std::vector<ExpectedOutcome>& expected) {
    ASSERT_EQ(heard.size(), expected.size());
    // The test list has no order within a day: match by card and type code.
    std::vector<bool> used(heard.size(), false);
    for (const ExpectedOutcome& x : expected) {
        SCOPED_TRACE("card " + std::to_string(x.nom) + ", type code " + std::to_string(x.codis) +
                     ", " + OutcomeName(x.outcome));
        bool found = false;
        for (std::size_t i = 0; i < heard.size() && !found; ++i) {
            const ExaminedAnalysis& e = heard[i];
            if (used[i] || e.Nom != x.nom || e.Codis != x.codis || e.Outcome != x.outcome)
                continue;
            used[i] = found = true;
            EXPECT_EQ(e.Day, Day(2005, 3, 5));
            EXPECT_EQ(e.RowsWritten, x.rowsWritten);
            EXPECT_EQ(SkippedText(e), x.skipped);
            EXPECT_EQ(DetailText(e), x.detail);
        }
        EXPECT_TRUE(found) << "no such test was heard of";
    }
}

TEST_F(OutcomeTest, EveryExaminedTestGetsTheOutcomeOfWhatTheRunDid) {
    std::vector<ExpectedOutcome> expected = kEveryOutcome;
    expected.push_back({13, 101, Outcome::Failed, 0, "", ""});
    // Card 13's patronymic is NULL on the card: matched without it, the failing test copies.
    TransferOptions withoutPatronymic = Period();
    withoutPatronymic.MatchPatronymic = false;
    const std::vector<ExaminedAnalysis> heard = Run(withoutPatronymic);
    expected.erase(expected.end() - 2); // the patronymic is not compared
    for (ExaminedAnalysis e : heard)
        if (e.Outcome == Outcome::Failed) {
            EXPECT_NE(e.Message.find("NO_FAIL"), std::string::npos) << e.Message;
        }
    std::vector<ExaminedAnalysis> shown = heard;
    for (ExaminedAnalysis& e : shown)
        if (e.Outcome == Outcome::Failed)
            e.Message.clear();
    ExpectOutcomes(shown, expected);

    EXPECT_EQ(summary.AnalysesSeen, 13);
    EXPECT_EQ(summary.Outcomes[Outcome::Copied], 1);
    EXPECT_EQ(summary.Outcomes[Outcome::BadCard], 2);
    EXPECT_EQ(summary.Outcomes[Outcome::Failed], 1);
    EXPECT_EQ(summary.AnalysesFailed, 1);
    EXPECT_EQ(summary.RowsWritten, 3);
    // What the outcomes say is what the patient database holds.
    EXPECT_EQ(Results(), (std::vector<std::string>{
                             "10 51 61 2005-03-05 [140]",
                             "10 52 61 2005-03-05 [уже есть]",
                             "10 51 62 2005-03-05 [4,5]",
                             "11 52 61 2005-03-05 [уже есть]",
                             "11 52 64 2005-03-05 [6,3]",
                         }));
}

// A type whose code is NULL reads as code 0, the code of another type: its test is a bad type
// that names neither that other type nor itself, and the type of code 0 keeps its own name.
TEST_F(OutcomeTest, ATypeWithoutACodeIsABadTypeUnderNoOtherTypesName) {
    std::map<int, std::string> badTypeNames; // by card
    for (const ExaminedAnalysis& e : Run(Period()))
        if (e.Outcome == Outcome::BadType)
            badTypeNames[e.Nom] = e.TypeName;
    EXPECT_EQ(badTypeNames, (std::map<int, std::string>{{11, ""}, {12, ToWin1251("Без кода")}}));
}

TEST_F(OutcomeTest, ACardExplainedAlsoHearsOfTheTestsTheLaboratoryDictionaryLeavesOut) {
    TransferOptions options = Period();
    options.ExplainCard = 10;
    const std::vector<ExaminedAnalysis> heard = Run(options);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2].Outcome, Outcome::LabTypeUnknown);
    EXPECT_EQ(heard[2].Nom, 10);
    EXPECT_NE(heard[2].Message.find("99"), std::string::npos) << heard[2].Message;
    for (const ExaminedAnalysis& e : heard)
        EXPECT_EQ(e.Nom, 10);
    // The run itself is the whole run.
    EXPECT_EQ(summary.AnalysesSeen, 13);
}

TEST_F(OutcomeTest, ADryRunTellsTheSameOutcomesAndWritesNothing) {
    const std::string patientBefore = DatabaseSnapshot(dbs.patient);
    const std::string labBefore = DatabaseSnapshot(dbs.lab);
    TransferOptions options = Period();
    options.DryRun = true;
    std::vector<ExpectedOutcome> expected = kEveryOutcome;
    const std::vector<ExaminedAnalysis> heard = Run(options);
    ExpectOutcomes(heard, expected);
    EXPECT_EQ(summary.RowsWritten, 3) << "the rows a run would write";
    EXPECT_EQ(DatabaseSnapshot(dbs.patient), patientBefore);
    EXPECT_EQ(DatabaseSnapshot(dbs.lab), labBefore);

    // The real run then writes what the dry run said it would.
    options.DryRun = false;
    ExpectOutcomes(Run(options), expected);
    EXPECT_EQ(summary.RowsWritten, 3);
}

} // namespace
