// The two ways a test's rows are copied, the copy block (a test's rows in one statement)
// and the row-by-row copy (late results, a failed block), held to one table of cases:
// whichever way a test goes, the same rows arrive, and the test gets the same outcome.

#include "transfer/statements.h"
#include "transfer_fixture.h"

#include <string>
#include <tuple>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

enum class CopyPath { Block, RowByRow };

struct PathCase {
    const char* name;
    std::string lab;     ///< test 1 of card 10 on 2005-03-05 and its results
    std::string patient; ///< dictionary rows beyond the fixture's (the card is there)
    Rows expected;       ///< the patient's lab_issl_bol afterwards
    AnalysisOutcome outcome = AnalysisOutcome::Copied; ///< what the test is reported as
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) {
    return out << c.name;
}

/// A row the copy block cannot take but the row-by-row copy passes over: its result is longer
/// than the patient column (the laboratory's column made longer for it), and its indicator
/// (code 299) is unknown on the patient side, so the row-by-row copy never gets to insert
/// it. The block fails as a whole, and the test goes row by row with nothing else changed.
std::string ARowThatFailsTheBlock() {
    return "alter table lab_issl_bol alter result type varchar(100); commit;"
           "insert into lab_issl_bol values (900, 1, (select n_lissl from issled where "
           "n_issled = 1), 9, '" +
           std::string(70, 'x') + "');";
}

class BothCopyPaths : public TransferTest,
                      public ::testing::WithParamInterface<std::tuple<PathCase, CopyPath>> {};

TEST_P(BothCopyPaths, CopyTheSameRows) {
    const PathCase& c = std::get<0>(GetParam());
    const CopyPath path = std::get<1>(GetParam());
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
    Patient(c.patient);
    Lab(c.lab);
    if (path == CopyPath::RowByRow)
        Lab(ARowThatFailsTheBlock());
    Open();
    TransferOptions options = Period();
    std::vector<AnalysisOutcome> outcomes;
    options.OnTestExamined = [&outcomes](const ExaminedAnalysis& e) {
        outcomes.push_back(e.Outcome);
    };
    TransferAnalyses(connections, options);
    EXPECT_EQ(Results(), c.expected);
    EXPECT_EQ(outcomes, std::vector<AnalysisOutcome>{c.outcome});
    // A case that writes rows shows which copy wrote them; one that writes none leaves the
    // failed block as the last statement either way.
    if (path == CopyPath::RowByRow && !c.expected.empty()) {
        EXPECT_EQ(connections.IBSQL1.SQL(), transfer_sql::kResultInsert)
            << "the row-by-row copy was not the one that ran";
    }
    // What the program copied itself agrees with the laboratory, whatever the case.
    TransferOptions compare = Period();
    compare.DryRun = true;
    compare.CompareWithRecord = true;
    std::vector<std::string> disagreements;
    compare.OnTestExamined = [&disagreements](const ExaminedAnalysis& e) {
        if (IsDisagreement(e.Outcome))
            disagreements.push_back(std::string(OutcomeName(e.Outcome)) + ": " + e.Message);
    };
    TransferAnalyses(connections, compare);
    EXPECT_EQ(disagreements, Rows{});
}

// Test 1 is of type 1 (code 101, patient key 51); its indicator 1 (code 201, patient key 61)
// is a row that every case copies, to show that the rest of the test goes on.
#define TEST_1 "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
#define ROW_201 "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
#define COPIED_201 "10 51 61 2005-03-05 [135]"

const PathCase kPathCases[] = {
    {"AnIndicatorCodeOfZeroIsSkippedThoughThePatientHasOne",
     TEST_1 ROW_201 "insert into lab_issl_bol values (2, 1, 1, 8, 'код 0');",
     "insert into sp_priz_lab_issl values (70, 0, 'Код 0');",
     {COPIED_201}},
    {"AnIndicatorCodeOfNullIsSkippedThoughThePatientHasCodeZero",
     TEST_1 ROW_201 "insert into sp_priz_lab_issl values (20, null, 'Без кода');"
                    "insert into lab_issl_bol values (2, 1, 1, 20, 'код null');",
     "insert into sp_priz_lab_issl values (70, 0, 'Код 0');",
     {COPIED_201}},
    {"AnIndicatorCodeBelowZeroIsSkippedThoughThePatientHasIt",
     TEST_1 ROW_201 "insert into sp_priz_lab_issl values (21, -5, 'Код -5');"
                    "insert into lab_issl_bol values (2, 1, 1, 21, 'код -5');",
     "insert into sp_priz_lab_issl values (71, -5, 'Код -5');",
     {COPIED_201}},
    {"AnEmptyResultIsInsertedAsNullAndANullOneNotAtAll",
     TEST_1 ROW_201 "insert into lab_issl_bol values (2, 1, 1, 2, '');"
                    "insert into lab_issl_bol values (3, 1, 1, 3, null);",
     "",
     {COPIED_201, "10 51 62 2005-03-05 <null>"}},
    {"ABlankCharResultKeepsItsBlanks",
     "alter table lab_issl_bol alter result type char(60); commit;" TEST_1 ROW_201
     "insert into lab_issl_bol values (2, 1, 1, 2, '   ');",
     "",
     {"10 51 61 2005-03-05 [135" + std::string(57, ' ') + "]",
      "10 51 62 2005-03-05 [" + std::string(60, ' ') + "]"}},
    {"ARepeatedIndicatorCodeTakesTheFirstRowTheServerDelivers",
     TEST_1 ROW_201 "insert into sp_priz_lab_issl values (25, 205, 'Повтор');"
                    "insert into lab_issl_bol values (2, 1, 1, 25, 'повтор');",
     "insert into sp_priz_lab_issl values (75, 205, 'Повтор 1');"
     "insert into sp_priz_lab_issl values (73, 205, 'Повтор 2');"
     "insert into sp_priz_lab_issl values (77, 205, 'Повтор 3');",
     {COPIED_201, "10 51 75 2005-03-05 [повтор]"}},
    {"ARepeatedTypeCodeTakesTheFirstRowTheServerDelivers",
     "insert into issled values (1, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 3, 1, '135');",
     "insert into sp_lab_issled values (55, 103, 'Повтор 1');"
     "insert into sp_lab_issled values (53, 103, 'Повтор 2');"
     "insert into sp_lab_issled values (57, 103, 'Повтор 3');",
     {"10 55 61 2005-03-05 [135]"}},
    {"AnIndicatorWhoseFirstDictionaryRowHasNoKeyIsSkipped",
     TEST_1 ROW_201 "insert into sp_priz_lab_issl values (26, 206, 'Без ключа');"
                    "insert into lab_issl_bol values (2, 1, 1, 26, 'без ключа');",
     KeysMayBeNull("sp_priz_lab_issl", "n_prlab") +
         "insert into sp_priz_lab_issl values (null, 206, 'Без ключа');"
         "insert into sp_priz_lab_issl values (78, 206, 'С ключом');",
     {COPIED_201}},
    {"ATestWhoseTypesFirstDictionaryRowHasNoKeyCopiesNothing",
     "insert into issled values (1, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 3, 1, '135');",
     KeysMayBeNull("sp_lab_issled", "n_lissl") +
         "insert into sp_lab_issled values (null, 103, 'Без ключа');"
         "insert into sp_lab_issled values (58, 103, 'С ключом');",
     {},
     AnalysisOutcome::TypeUnknown},
    {"ATypeMissingOnThePatientSideCopiesNothing",
     "insert into issled values (1, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 3, 1, '135');",
     "",
     {},
     AnalysisOutcome::TypeUnknown},
    {"AnIndicatorMissingOnThePatientSideIsSkippedAndTheRestCopied",
     TEST_1 ROW_201 "insert into lab_issl_bol values (2, 1, 1, 9, 'неизвестный');",
     "",
     {COPIED_201}},
};

#undef TEST_1
#undef ROW_201
#undef COPIED_201

INSTANTIATE_TEST_SUITE_P(Cases, BothCopyPaths,
                         ::testing::Combine(::testing::ValuesIn(kPathCases),
                                            ::testing::Values(CopyPath::Block, CopyPath::RowByRow)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == CopyPath::Block ? "_Block"
                                                                                : "_RowByRow");
                         });

} // namespace
