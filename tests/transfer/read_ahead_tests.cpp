// What a run asks about the tests ahead of the one it examines (whether each is in the
// patient database already, its indicator rows) reaches the test it was asked for, across
// the boundaries of the statements that ask, and what the run copies itself is never taken
// for missing.

#include "transfer/read_ahead.h"
#include "transfer_fixture.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

/// Test i of 2005-03-05: card 100 + i, type code 101, results "a<i>" (indicator code 201) and
/// "b<i>" (202), as laboratory rows 2i and 2i + 1.
std::string TwoResults(int i) {
    const std::string n = std::to_string(i);
    return "insert into issled values (" + n + ", 1, " + std::to_string(100 + i) +
           ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
           "insert into lab_issl_bol values (" +
           std::to_string(2 * i) + ", " + n + ", 1, 1, 'a" + n +
           "');"
           "insert into lab_issl_bol values (" +
           std::to_string(2 * i + 1) + ", " + n + ", 1, 2, 'b" + n + "');";
}

TEST_F(TransferTest, EachTestIsFoundThereOrNotWhateverItsPlaceAmongTheTestsAskedTogether) {
    Open();
    const int ahead = static_cast<int>(kReadAhead);
    for (const int tests : {1, ahead, ahead + 1, 2 * ahead + 7}) {
        SCOPED_TRACE(std::to_string(tests) + " tests");
        Lab("delete from lab_issl_bol; delete from issled;");
        Patient("delete from lab_issl_bol; delete from karta;");
        // Test i: card 100 + i, two results; every third one is in the patient database
        // already (with a result of its own, which stays as it is), every fifth has no card.
        std::string lab, patient;
        Rows expected;
        int copied = 0;
        for (int i = 1; i <= tests; ++i) {
            const std::string n = std::to_string(i), card = std::to_string(100 + i);
            const bool there = i % 3 == 0, noCard = i % 5 == 0;
            lab += TwoResults(i);
            if (noCard)
                continue;
            patient += "insert into karta values (" + card + ", 'Иванов', 'Иван', 'Петрович');";
            if (there) {
                patient += "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
                           "values (" +
                           card + ", 51, 63, '2005-03-05', 'old" + n + "');";
                expected.push_back(card + " 51 63 2005-03-05 [old" + n + "]");
                continue;
            }
            expected.push_back(card + " 51 61 2005-03-05 [a" + n + "]");
            expected.push_back(card + " 51 62 2005-03-05 [b" + n + "]");
            ++copied;
        }
        Lab(lab);
        if (!patient.empty())
            Patient(patient);
        const TransferSummary summary = TransferAnalyses(connections, Period());
        EXPECT_EQ(Results(), expected);
        EXPECT_EQ(summary.AnalysesCopied, copied);
        EXPECT_EQ(summary.RowsWritten, 2 * copied);
    }
}

TEST_F(TransferTest, EachHeldTestIsComparedWithItsOwnRecordWhateverItsPlaceAmongThoseAsked) {
    Open();
    const int ahead = static_cast<int>(kReadAhead);
    for (const int tests : {1, ahead, ahead + 1, 2 * ahead + 7}) {
        SCOPED_TRACE(std::to_string(tests) + " tests");
        Lab("delete from lab_issl_bol; delete from issled;");
        Patient("delete from lab_issl_bol; delete from karta;");
        // Test i: card 100 + i, two results, copied; then the laboratory corrects the first
        // result of every third test and removes the second of every fifth.
        std::string lab, patient, changes;
        std::map<int, std::string> expected;
        for (int i = 1; i <= tests; ++i) {
            const std::string n = std::to_string(i), card = std::to_string(100 + i);
            lab += TwoResults(i);
            patient += "insert into karta values (" + card + ", 'Иванов', 'Иван', 'Петрович');";
            std::string disagreement;
            if (i % 3 == 0) {
                changes += "update lab_issl_bol set result = 'c" + n +
                           "' where n_lbol = " + std::to_string(2 * i) + ";";
                disagreement = "values-differ: values differ: 201 (record \"a" + n +
                               "\", laboratory \"c" + n + "\")";
            }
            if (i % 5 == 0) {
                changes +=
                    "delete from lab_issl_bol where n_lbol = " + std::to_string(2 * i + 1) + ";";
                disagreement += disagreement.empty() ? "results-extra: " : "; ";
                disagreement += "results extra: 202";
            }
            if (!disagreement.empty())
                expected[100 + i] = disagreement;
        }
        Lab(lab);
        Patient(patient);
        ASSERT_EQ(TransferAnalyses(connections, Period()).AnalysesCopied, tests);
        if (!changes.empty())
            Lab(changes);

        TransferOptions compare = Period();
        compare.CompareWithRecord = true;
        std::map<int, std::string> heard;
        compare.OnTestExamined = [&heard](const ExaminedAnalysis& e) {
            if (e.Outcome != AnalysisOutcome::Present)
                heard[e.Nom] = std::string(OutcomeName(e.Outcome)) + ": " + e.Message;
        };
        const TransferSummary summary = TransferAnalyses(connections, compare);
        EXPECT_EQ(heard, expected);
        EXPECT_EQ(summary.RowsWritten, 0);
    }
}

TEST_F(TransferTest, ATestListedTwiceIsCopiedOnce) {
    // Card 10's test of type 1 on one day is entered twice in the laboratory, with another
    // test between the two: the first listing copies the rows of both entries (the
    // indicator query takes the card, type and day), the second then finds them there.
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 20, '2005-03-05', 'Петров', 'Пётр', 'Ильич');"
        "insert into issled values (3, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 1, '140');"
        "insert into lab_issl_bol values (3, 3, 1, 2, '4,5');");
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');");
    Open();
    const Rows expected{"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,5]",
                        "20 51 61 2005-03-05 [140]"};
    const TransferSummary summary = TransferAnalyses(connections, Period());
    EXPECT_EQ(Results(), expected);
    EXPECT_EQ(summary.AnalysesCopied, 2);
    EXPECT_EQ(summary.Outcomes[AnalysisOutcome::Present], 1);
}

// The indicator rows are read ahead from the results alone and joined here with the
// laboratory's dictionaries, read once: whatever those dictionaries hold, a test gets the
// rows the indicator query's joins give it.
struct LabDictionaryCase {
    const char* name;
    std::string lab; ///< beyond test 1 of card 10 (type 1, code 101) and its result of 201
    Rows expected;
};

std::ostream& operator<<(std::ostream& out, const LabDictionaryCase& c) {
    return out << c.name;
}

class LabDictionaries : public TransferTest,
                        public ::testing::WithParamInterface<LabDictionaryCase> {};

TEST_P(LabDictionaries, JoinTheRowsAsTheIndicatorQueryDoes) {
    const LabDictionaryCase& c = GetParam();
    // Card 11's test comes after card 10's, so that both are asked in one statement.
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 11, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 1, '136');");
    Lab(c.lab);
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "insert into karta values (11, 'Иванов', 'Иван', 'Петрович');");
    Open();
    TransferAnalyses(connections, Period());
    Rows expected = c.expected;
    expected.push_back("11 51 61 2005-03-05 [136]");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Results(), expected);
}

const LabDictionaryCase kLabDictionaryCases[] = {
    {"AResultOfAnotherTypeOfTheTestsCodeIsCopied",
     "insert into sp_lab_issled values (4, 101, 'Тот же код');"
     "insert into lab_issl_bol values (3, 1, 4, 2, 'другой тип');",
     {"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [другой тип]"}},
    {"AResultOfATypeOfAnotherCodeIsLeftOut",
     "insert into lab_issl_bol values (3, 1, 2, 2, 'биохимия');",
     {"10 51 61 2005-03-05 [135]"}},
    {"AResultWhoseIndicatorTheLaboratoryLacksIsLeftOut",
     "insert into lab_issl_bol values (3, 1, 1, 77, 'без показателя');",
     {"10 51 61 2005-03-05 [135]"}},
    {"AnIndicatorKeyTheLaboratoryHasTwiceCopiesItsResultForBoth",
     KeysMayBeNull("sp_priz_lab_issl", "n_prlab") +
         "insert into sp_priz_lab_issl values (2, 203, 'Второй с ключом 2');"
         "insert into lab_issl_bol values (3, 1, 1, 2, 'дважды');",
     {"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [дважды]", "10 51 63 2005-03-05 [дважды]"}},
    {"AnIndicatorWithoutAKeyInTheLaboratoryJoinsNothing",
     KeysMayBeNull("sp_priz_lab_issl", "n_prlab") +
         "insert into sp_priz_lab_issl values (null, 203, 'Без ключа');"
         "insert into lab_issl_bol values (3, 1, 1, null, 'без ключа');",
     {"10 51 61 2005-03-05 [135]"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LabDictionaries, ::testing::ValuesIn(kLabDictionaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
