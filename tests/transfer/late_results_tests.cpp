// Results entered after their test was copied (CopyLateResults), and the run's summary.

#include "transfer_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Card 10 carries the same surname, name and patronymic as test 1 in kTest; the tests below put it
// in front of their other patient rows.
constexpr const char* kCard = "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');";
// A test of three results, the first of which the patient database holds already (copied
// by an earlier run, or entered on the ward with another value).
constexpr const char* kTest =
    "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
    "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
    "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');"
    "insert into lab_issl_bol values (3, 1, 1, 3, '6,2');";
// Keys 51 and 61 are the patient side's own for the test's type 1 and indicator 1. The value 130
// differs from the laboratory's 135 on purpose: if a run overwrote the row instead of leaving it,
// Results() would show 135.
constexpr const char* kFirstResultThere =
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
    " values (10, 51, 61, '2005-03-05', '130');";

// Both scripts are appended to the common ones, so an empty string adds nothing. The expected rows
// are compared as a vector, which makes their order count: they stand in the order Results()
// returns them.
struct LateCase {
    const char* name;
    const char* lab;     ///< besides kTest
    const char* patient; ///< besides the card and kFirstResultThere
    Rows expected;
};

// GoogleTest prints a failing case through this operator; without it the struct would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LateCase& c) {
    return out << c.name;
}

class LateResults : public TransferTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateResults, AreCopiedWhenAskedAndOnlyThoseMissing) {
    const LateCase& c = GetParam();
    Lab(std::string(kTest) + c.lab);
    // The case's script comes last so that it can change the common rows, as the case that deletes
    // the row of indicator 61 does.
    Patient(std::string(kCard) + kFirstResultThere + c.patient);
    Open();
    TransferOptions options = Period();
    options.CopyLateResults = true;
    TransferAnalyses(connections, options);
    EXPECT_EQ(Results(), c.expected);
    // The options still ask for late results, so this run must recognise the rows the first one
    // wrote as already there.
    TransferAnalyses(connections, options);
    EXPECT_EQ(Results(), c.expected) << "a second run adds nothing";
}

// Together the cases show that a result counts as there only when card, type, indicator and date
// all match; the value plays no part. In the last case 61 is deleted and arrives as 135, 62 keeps
// its 4,4 against the laboratory's 4,5, and 63 arrives as 6,2, while the NULL result and the
// unknown indicator 9 add no row.
const LateCase kLateCases[] = {
    {"TheMissingResultsJoinTheOneThereWhichKeepsItsValue",
     "",
     "",
     {"10 51 61 2005-03-05 [130]", "10 51 62 2005-03-05 [4,5]", "10 51 63 2005-03-05 [6,2]"}},
    {"AResultOfAnotherTypeOrDayDoesNotCountAsThere",
     "",
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 52, 62, '2005-03-05', 'другой тип');"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 51, 63, '2005-03-04', 'другой день');",
     {"10 51 61 2005-03-05 [130]", "10 51 62 2005-03-05 [4,5]", "10 52 62 2005-03-05 [другой тип]",
      "10 51 63 2005-03-05 [6,2]", "10 51 63 2005-03-04 [другой день]"}},
    {"AnotherCardsResultDoesNotCountAsThere",
     "",
     "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (20, 51, 62, '2005-03-05', 'чужой');",
     {"10 51 61 2005-03-05 [130]", "10 51 62 2005-03-05 [4,5]", "10 51 63 2005-03-05 [6,2]",
      "20 51 62 2005-03-05 [чужой]"}},
    {"TheRulesOfTheCopyStillHold",
     // a NULL result, an unknown indicator, an empty result
     "insert into lab_issl_bol values (4, 1, 1, 4, null);"
     "insert into lab_issl_bol values (5, 1, 1, 9, 'неизвестный');",
     "delete from lab_issl_bol where n_prlab = 61;"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 51, 62, '2005-03-05', '4,4');",
     {"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,4]", "10 51 63 2005-03-05 [6,2]"}},
};

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LateResults, ::testing::ValuesIn(kLateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, WithoutLateResultsATestAlreadyThereKeepsWhatItHas) {
    Lab(kTest);
    Patient(std::string(kCard) + kFirstResultThere);
    Open();
    // With the options as Period() gives them, the one row for 61 is enough for the whole test to
    // be passed over: 62 and 63 stay out.
    TransferAnalyses(connections, Period());
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [130]"});
}

TEST_F(TransferTest, AFailedLateResultUndoesTheTestsLateRowsAndIsReportedWithItsIndicator) {
    // The constraint makes the server refuse one chosen value, so a single insert fails while the
    // test's other rows remain acceptable.
    Patient("alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');"
        "insert into lab_issl_bol values (3, 1, 1, 3, 'FAIL');");
    Patient(std::string(kCard) + kFirstResultThere);
    Open();
    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period();
    options.CopyLateResults = true;
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    const TransferSummary summary = TransferAnalyses(connections, options);
    // An ASSERT, because the next line indexes the vector and must not run when it is empty.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].IndicatorName, ToWin1251("Лейкоциты"));
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [130]"}) << "no late row kept";
    EXPECT_EQ(summary.AnalysesFailed, 1);
    // The result 4,5 is acceptable by itself, yet it is neither kept nor counted once FAIL is
    // refused. The row 130 stays because it was there before the run.
    EXPECT_EQ(summary.RowsWritten, 0);

    // Row 3 is the one that held FAIL. With it corrected, the same options bring in both missing
    // results, so the earlier failure does not keep the test from being tried again.
    Lab("update lab_issl_bol set result = '6,2' where n_lbol = 3;");
    TransferAnalyses(connections, options);
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-05 [130]", "10 51 62 2005-03-05 [4,5]",
                               "10 51 63 2005-03-05 [6,2]"}));
}

// ---------------------------------------------------------------------------------------
// The summary: tests listed, tests that got rows, rows written, tests failed.

TEST_F(TransferTest, TheSummaryCountsWhatTheRunDid) {
    Patient("alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    Lab(
        // copied, two rows
        "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');"
        // no card
        "insert into issled values (2, 1, 99, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (3, 2, 1, 1, '140');"
        // failed after its first row, which is undone
        "insert into issled values (3, 1, 20, '2005-03-05', 'Петров', 'Пётр', 'Ильич');"
        "insert into lab_issl_bol values (4, 3, 1, 1, '150');"
        "insert into lab_issl_bol values (5, 3, 1, 2, 'FAIL');"
        // already there with one of its two results
        "insert into issled values (4, 1, 30, '2005-03-05', 'Сидоров', 'Олег', 'Ильич');"
        "insert into lab_issl_bol values (6, 4, 1, 1, '160');"
        "insert into lab_issl_bol values (7, 4, 1, 3, '7,0');"
        // its type is unknown on the patient side: nothing to write
        "insert into issled values (5, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (8, 5, 3, 1, '170');");
    // Card 30 starts with one of test 4's two results, so only its indicator 3 is left to arrive
    // late. There is no card 99, which test 2 needs.
    Patient(std::string(kCard) +
            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
            "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');"
            "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
            " values (30, 51, 61, '2005-03-05', '160');");
    Open();

    // Without late results only test 1 writes: one test, two rows. With them test 4 adds its 7,0,
    // giving two tests and three rows. Test 3 is the one failure both times; tests 2 and 5 write
    // nothing and do not count as failed. The summary's last member is not compared.
    struct Expected {
        bool lateResults;
        TransferSummary summary;
    };
    // Each run over fresh copies of the same rows, so both see the same starting point.
    for (const Expected& e :
         {Expected{false, {5, 1, 2, 1, {}}}, Expected{true, {5, 2, 3, 1, {}}}}) {
        // Removes everything except card 30's row for indicator 61, so what the first run wrote
        // cannot make the second find its tests already there.
        Patient("delete from lab_issl_bol where nom <> 30 or n_prlab <> 61;");
        TransferOptions options = Period();
        options.CopyLateResults = e.lateResults;
        const TransferSummary s = TransferAnalyses(connections, options);
        SCOPED_TRACE(e.lateResults ? "late results" : "no late results");
        EXPECT_EQ(s.AnalysesSeen, e.summary.AnalysesSeen);
        EXPECT_EQ(s.AnalysesCopied, e.summary.AnalysesCopied);
        EXPECT_EQ(s.RowsWritten, e.summary.RowsWritten);
        EXPECT_EQ(s.AnalysesFailed, e.summary.AnalysesFailed);
        // The extra one is card 30's row from before the run: 2 + 1 = 3 rows, then 3 + 1 = 4. A
        // leftover 150 from the failed test would break the equality.
        EXPECT_EQ(static_cast<long>(Results().size()), s.RowsWritten + 1);
    }
    // Nothing is deleted before this run, so tests 1 and 4 are complete from the last one. Test 3
    // left no rows behind, is tried again and fails again on the same value.
    const TransferSummary again = TransferAnalyses(connections, Period());
    EXPECT_EQ(again.AnalysesSeen, 5);
    EXPECT_EQ(again.AnalysesCopied, 0);
    EXPECT_EQ(again.RowsWritten, 0);
    EXPECT_EQ(again.AnalysesFailed, 1);
}

} // namespace
