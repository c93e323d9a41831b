// The transfer over real embedded databases: which rows are copied, the hooks, the per-test
// guard and the failures that end a run.

#include "ibx/errors.h"
#include "transfer/copy_block.h"
#include "transfer/statements.h"
#include "transfer_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Which rows are copied: one case per rule, each over fresh databases.

struct CopyCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // letters, digits or underscores.
    const char* name;
    const char* lab;     ///< tests and results (dictionaries are the fixture's)
    const char* patient; ///< cards and anything already there
    bool matchPatronymic;
    Rows expected; ///< the patient's lab_issl_bol afterwards
};

// GoogleTest prints a parameter with this operator when a case fails. It has to stay in the
// namespace of CopyCase to be found by argument lookup; without it the struct would be dumped as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const CopyCase& c) {
    return out << c.name;
}

// Combines the database fixture with a case from the table. GoogleTest builds a new fixture object
// per case, so SetUp makes new databases and no case sees rows left by another.
class WhichRowsAreCopied : public TransferTest, public ::testing::WithParamInterface<CopyCase> {};

// Fills both databases, runs the transfer once for 2005-03-05 and compares everything the patient
// side then holds. Rows that were there beforehand therefore belong in the expected list too, and
// the comparison depends on their order.
TEST_P(WhichRowsAreCopied, AfterOnePeriodRun) {
    const CopyCase& c = GetParam();
    Lab(c.lab);
    Patient(c.patient);
    Open();
    TransferOptions options = Period();
    // Period() turns patronymic matching on, so the case's own choice has to be set after it.
    options.MatchPatronymic = c.matchPatronymic;
    TransferAnalyses(connections, options);
    EXPECT_EQ(Results(), c.expected);
}

// Card 10 with the initials И, И, П. The cases vary the names on the laboratory's test against
// these three letters.
constexpr const char* kCard = "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');";

// An expected row reads card, type key, indicator key, day and result, with the result in brackets
// or as <null>. The keys are the patient database's own: laboratory type 1 has code 101, which is
// type 51 there, and indicators 1, 2 and 3 become 61, 62 and 63. So the laboratory's result (2, 1,
// 1, 2, '4,5'), the second row of test 1, arrives as "10 51 62 2005-03-05 [4,5]". Laboratory
// indicators 8 and 9 and type 3 have no counterpart there, which the skipping cases rely on.
const CopyCase kCopyCases[] = {
    {"CodesAreTranslatedIntoThePatientKeys",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
     "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');",
     kCard,
     true,
     {"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,5]"}},
    {"AnotherSurnameWithTheSameInitialMatches",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Исаев', 'Игорь', 'Павлович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     true,
     {"10 51 61 2005-03-05 [135]"}},
    {"ASurnameWithAnotherInitialDoesNot",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Сидоров', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     true,
     {}},
    {"AFirstNameWithAnotherInitialDoesNot",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Олег', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     false,
     {}},
    {"APatronymicWithAnotherInitialOnlyMattersWhenAsked",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Сергеевич');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     false,
     {"10 51 61 2005-03-05 [135]"}},
    {"APatronymicWithAnotherInitialIsRefusedWhenAsked",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Сергеевич');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     true,
     {}},
    {"EmptyOrNullNamesOfTheTestAcceptAnyCard",
     "insert into issled values (1, 1, 10, '2005-03-05', '', null, null);"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     true,
     {"10 51 61 2005-03-05 [135]"}},
    {"ACardWithoutPatronymicNeverMatchesWhenItIsAsked",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     "insert into karta values (10, 'Иванов', 'Иван', null);",
     true,
     {}},
    {"ACardWithoutPatronymicMatchesOnTwoInitials",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     "insert into karta values (10, 'Иванов', 'Иван', null);",
     false,
     {"10 51 61 2005-03-05 [135]"}},
    {"NoCardWithTheNumber",
     "insert into issled values (1, 1, 11, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     kCard,
     true,
     {}},
    {"CardNumbersNotAboveZeroAreSkipped",
     "insert into issled values (1, 1, 0, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (2, 1, -10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (3, 1, null, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
     "insert into lab_issl_bol values (2, 2, 1, 1, '135');"
     "insert into lab_issl_bol values (3, 3, 1, 1, '135');",
     "insert into karta values (0, 'Иванов', 'Иван', 'Петрович');"
     "insert into karta values (-10, 'Иванов', 'Иван', 'Петрович');",
     true,
     {}},
    {"TypeCodesNotAboveZeroAreSkipped",
     "insert into sp_lab_issled values (4, 0, 'Без кода');"
     "insert into sp_lab_issled values (5, null, 'Пустой код');"
     "insert into issled values (1, 4, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (2, 5, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 4, 1, '135');"
     "insert into lab_issl_bol values (2, 2, 5, 1, '135');",
     kCard,
     true,
     {}},
    {"ATestOfATypeMissingFromTheLabDictionaryIsNotListed",
     "insert into issled values (1, 77, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 77, 1, '135');",
     kCard,
     true,
     {}},
    {"AResultOfTheTypeAndDayAlreadyThereSkipsTheWholeTest",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
     "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');",
     "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 51, 63, '2005-03-05', 'записано вручную');",
     true,
     {"10 51 63 2005-03-05 [записано вручную]"}},
    {"ResultsOfAnotherTypeOrDayDoNotCountAsCopied",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
     "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 52, 64, '2005-03-05', '5,0');"
     "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
     " values (10, 51, 61, '2005-03-04', '140');",
     true,
     {"10 51 61 2005-03-05 [135]", "10 51 61 2005-03-04 [140]", "10 52 64 2005-03-05 [5,0]"}},
    {"SeveralTestsOfOneTypeAndDayAreCopiedOnceByTheFirst",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (2, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
     "insert into lab_issl_bol values (2, 2, 1, 2, '4,5');",
     kCard,
     true,
     {"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,5]"}},
    {"NullResultsAreLeftEmptyOnesBecomeNullBlanksStay",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, null);"
     "insert into lab_issl_bol values (2, 1, 1, 2, '');"
     "insert into lab_issl_bol values (3, 1, 1, 3, '   ');",
     kCard,
     true,
     {"10 51 62 2005-03-05 <null>", "10 51 63 2005-03-05 [   ]"}},
    {"IndicatorsWithoutCodeOrUnknownOnThePatientSideAreSkipped",
     "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 8, 'без кода');"
     "insert into lab_issl_bol values (2, 1, 1, 9, 'неизвестный');"
     "insert into lab_issl_bol values (3, 1, 1, 3, '6,2');",
     kCard,
     true,
     {"10 51 63 2005-03-05 [6,2]"}},
    {"ATypeUnknownOnThePatientSideCopiesNothing",
     "insert into issled values (1, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 3, 1, '135');",
     kCard,
     true,
     {}},
    {"BothDaysOfThePeriodAreIncludedAndOnlyThey",
     "insert into issled values (1, 1, 10, '2005-03-04', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (2, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
     "insert into issled values (3, 1, 10, '2005-03-06', 'Иванов', 'Иван', 'Петрович');"
     "insert into lab_issl_bol values (1, 1, 1, 1, '4-го');"
     "insert into lab_issl_bol values (2, 2, 1, 1, '5-го');"
     "insert into lab_issl_bol values (3, 3, 1, 1, '6-го');",
     kCard,
     true,
     {"10 51 61 2005-03-05 [5-го]"}},
};

// Names the cases after their rule instead of by index, so a failure report or a test filter can
// point at one rule.
INSTANTIATE_TEST_SUITE_P(Cases, WhichRowsAreCopied, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

TEST_F(TransferTest, APeriodSpanningDaysCopiesEachDayAndAFirstDayAfterTheLastListsNothing) {
    // Card 10 has a test on the 4th and one on the 6th, with nothing on the 5th. The two results
    // differ, so a row stored under the wrong day would show.
    Lab("insert into issled values (1, 1, 10, '2005-03-04', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 10, '2005-03-06', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '4-го');"
        "insert into lab_issl_bol values (2, 2, 1, 1, '6-го');");
    Patient(kCard);
    Open();

    int opened = 0, rows = 0, exhausted = 0;
    // The reversed period goes first, while the patient database still has no results. After the
    // normal run, rows copied by mistake could not be told from rows that belong there.
    TransferOptions reversed = Period(Day(2005, 3, 6), Day(2005, 3, 4));
    reversed.OnSourceOpened = [&] { ++opened; };
    reversed.OnSourceRow = [&] { ++rows; };
    reversed.OnSourceExhausted = [&] { ++exhausted; };
    TransferAnalyses(connections, reversed);
    // An empty list is still a complete run: the opened and exhausted hooks fire once each, with
    // no row between them.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(exhausted, 1);
    // The final commits come even when nothing was listed, so neither side is left holding a
    // transaction.
    EXPECT_FALSE(connections.IBTransaction1.Active());
    EXPECT_FALSE(connections.IBTransaction2.Active());
    EXPECT_EQ(Results(), Rows{});

    // Runs on the connections the empty run used, which shows that it left them usable. Both end
    // days are included, and the empty day between them does not stop the run.
    TransferAnalyses(connections, Period(Day(2005, 3, 4), Day(2005, 3, 6)));
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-04 [4-го]", "10 51 61 2005-03-06 [6-го]"}));
}

TEST_F(TransferTest, HooksFollowTheRunAndTheFinalCommitsComeAfterTheLast) {
    // One test of each fate: card 10 is copied, card number 0 is skipped as not above zero, and
    // number 99 has no card.
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 0, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (3, 1, 99, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');");
    Patient(kCard);
    Open();

    // All the hooks append to one list, so their order relative to each other is checked as well
    // as their number.
    std::vector<std::string> calls;
    TransferOptions options = Period();
    options.OnSourceOpened = [&] {
        calls.push_back("opened");
        // The laboratory's transaction is already running when the list is reported open, since
        // the list is read inside it.
        EXPECT_TRUE(connections.IBTransaction2.Active());
    };
    options.OnSourceRow = [&] { calls.push_back("row"); };
    options.OnTestFailed = [&](const AnalysisFailure&) { calls.push_back("failed"); };
    options.OnSourceExhausted = [&] {
        calls.push_back("exhausted");
        // The test is durable already (commit retaining), but the run has not ended.
        EXPECT_EQ(Results().size(), 1u);
        // Commit retaining makes the rows durable but keeps the transaction going, so an active
        // transaction here does not mean unsaved work.
        EXPECT_TRUE(connections.IBTransaction1.Active());
        EXPECT_TRUE(connections.IBTransaction2.Active());
    };
    TransferAnalyses(connections, options);
    // The row hook fires for the two skipped tests as well, so it counts tests examined and not
    // tests copied. A skipped test is no failure, hence no "failed" in the list.
    EXPECT_EQ(calls, (std::vector<std::string>{"opened", "row", "row", "row", "exhausted"}));
    EXPECT_FALSE(connections.IBTransaction1.Active());
    EXPECT_FALSE(connections.IBTransaction2.Active());
    // A finished run leaves none of its statement objects with an open cursor, so the next run can
    // reuse them.
    for (TIBSQL* sql :
         {&connections.IBSQL1, &connections.IBSQL3, &connections.IBSQL4, &connections.IBSQL5})
        EXPECT_FALSE(sql->Open());

    // A second run copies nothing more.
    TransferAnalyses(connections, Period());
    // The second run finds a result of the same type and day on card 10 and skips the test, so the
    // count stays at one.
    EXPECT_EQ(Results().size(), 1u);
}

TEST_F(TransferTest, TheLastListedTestIsDurableBeforeTheRunEnds) {
    // Listed by day: the test that is copied comes after two that are not.
    Lab("insert into issled values (1, 1, 0, '2005-03-04', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 99, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (3, 1, 10, '2005-03-06', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '0 карта');"
        "insert into lab_issl_bol values (2, 2, 1, 1, 'нет карты');"
        "insert into lab_issl_bol values (3, 3, 1, 1, '135');");
    Patient(kCard);
    Open();
    TransferOptions options = Period(Day(2005, 3, 4), Day(2005, 3, 6));
    // Filled inside the hook because the final commits follow it. Read after the run, the row
    // would be there even if the last test had not been committed on its own.
    Rows durableAtTheEnd;
    options.OnSourceExhausted = [&] {
        // Another connection sees the test before the run's final commits.
        durableAtTheEnd = Results();
        EXPECT_TRUE(connections.IBTransaction1.Active());
    };
    TransferAnalyses(connections, options);
    // Fails if a test is made durable only when a later one is reached, because no test follows
    // the one of the 6th.
    EXPECT_EQ(durableAtTheEnd, Rows{"10 51 61 2005-03-06 [135]"});
}

TEST_F(TransferTest, ATypeAddedToThePatientDictionaryLaterIsCopiedByALaterRun) {
    // Type 3 is in the laboratory's dictionary but not yet in the patient's, so the first run
    // lists the test and has no key to store it under.
    Lab("insert into issled values (1, 3, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 3, 1, '135');");
    Patient(kCard);
    Open();
    TransferAnalyses(connections, Period());
    EXPECT_EQ(Results(), Rows{});
    // Gives code 103 the patient key 53. The connections stay open across this change, so the run
    // that follows would still copy nothing if a failed look-up were remembered from one run to
    // the next.
    Patient("insert into sp_lab_issled values (53, 103, 'Коагулограмма');");
    TransferAnalyses(connections, Period());
    EXPECT_EQ(Results(), Rows{"10 53 61 2005-03-05 [135]"});
}

TEST_F(TransferTest, AFailedTestLeavesNoRowsIsReportedWithItsIndicatorAndIsCopiedLaterWhole) {
    // The patient database refuses one value: the second indicator of card 10's test.
    Patient("alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    // Card 10's test has a good row on either side of the refused one. Card 20's test has a single
    // good row and shows whether the run goes on after the failure.
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 20, '2005-03-05', 'Петров', 'Пётр', 'Ильич');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 1, 1, 2, 'FAIL');"
        "insert into lab_issl_bol values (3, 1, 1, 3, '6,2');"
        "insert into lab_issl_bol values (4, 2, 1, 1, '140');");
    Patient(std::string(kCard) + "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');");
    Open();

    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period();
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    TransferAnalyses(connections, options);

    ASSERT_EQ(failures.size(), 1u);
    // The name is reported in Windows-1251, so the literal has to be converted before the two are
    // compared.
    EXPECT_EQ(failures[0].IndicatorName, ToWin1251("Эритроциты"));
    // Firebird stores unquoted identifiers in upper case, so the constraint created as no_fail
    // appears as NO_FAIL in the server's message.
    EXPECT_NE(failures[0].Message.find("NO_FAIL"), std::string::npos) << failures[0].Message;
    EXPECT_EQ(failures[0].Nom, 10);
    // This is the type code the two dictionaries share, neither the laboratory's key 1 nor the
    // patient's key 51.
    EXPECT_EQ(failures[0].Codis, 101);
    EXPECT_EQ(failures[0].Day.Ymd(), Day(2005, 3, 5));
    // The value 135 satisfied the constraint but is undone with its test. Had it stayed, the
    // duplicate check would find a result of that type and day, and no later run would copy the
    // rest.
    EXPECT_EQ(Results(), Rows{"20 51 61 2005-03-05 [140]"}) << "nothing of the failed test";
    EXPECT_FALSE(connections.IBTransaction1.Active());

    // Replaces the refused value with one the constraint accepts. The next run uses the same
    // options and so the same failure list, where a size still at one means that nothing new
    // failed.
    Lab("update lab_issl_bol set result = '4,5' where n_lbol = 2;");
    TransferAnalyses(connections, options);
    EXPECT_EQ(failures.size(), 1u);
    // Card 10's test now arrives with all three rows, while card 20's, copied by the first run, is
    // not duplicated.
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,5]",
                               "10 51 63 2005-03-05 [6,2]", "20 51 61 2005-03-05 [140]"}));
}

TEST_F(TransferTest, WithoutTheFailureHookAFailedTestIsStillUndoneAndTheRunGoesOn) {
    Patient("alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 1, 1, 2, 'FAIL');");
    Patient(kCard);
    Open();
    // The hook is left unset here. Calling an empty std::function throws, so the run has to check
    // for it before it reports a failure.
    EXPECT_NO_THROW(TransferAnalyses(connections, Period()));
    // The row with 135 is gone too: undoing a test does not depend on anyone listening for the
    // failure.
    EXPECT_EQ(Results(), Rows{});
}

TEST_F(TransferTest, AnIndicatorQueryThatCannotBePreparedFailsEachTestWithAnEmptyName) {
    // The two tests are of different types, so neither can be skipped as a duplicate of the other.
    // Dropping the name column breaks the indicator query for both, even for the second, which has
    // no results at all.
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 2, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "alter table sp_priz_lab_issl drop name;");
    Patient(kCard);
    Open();
    std::vector<std::string> names;
    TransferOptions options = Period();
    options.OnTestFailed = [&](const AnalysisFailure& failure) {
        names.push_back(failure.IndicatorName);
    };
    int exhausted = 0;
    options.OnSourceExhausted = [&] { ++exhausted; };
    TransferAnalyses(connections, options);
    // Two reports with empty names: no indicator row was read, so there is none to name. The
    // query's failure is charged to each test in turn and does not end the run.
    EXPECT_EQ(names, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(exhausted, 1) << "the run went on to its end";
}

TEST_F(TransferTest, AFailureBeforeTheFirstIndicatorRowReportsNoNameNotAnEarlierOne) {
    // A result the connection's character set cannot carry fails the indicator query's
    // first fetch: no row of that test was delivered.
    Lab("alter table lab_issl_bol drop result;"
        "alter table lab_issl_bol add result varchar(60) character set utf8;");
    // The test of the 4th is readable and comes first, so an indicator name has been read by the
    // time the test of the 5th fails.
    Lab("insert into issled values (1, 1, 10, '2005-03-04', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 2, _utf8 '漢');");
    Patient(kCard);
    Open();
    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period(Day(2005, 3, 4), Day(2005, 3, 5));
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    TransferAnalyses(connections, options);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Day.Ymd(), Day(2005, 3, 5));
    // The name read for the test of the 4th must not be carried into this report, where it would
    // blame the wrong indicator.
    EXPECT_EQ(failures[0].IndicatorName, "");
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-04 [135]"});
}

TEST_F(TransferTest, AFailureOutsideTheGuardEndsTheRunAndLeavesBothTransactionsActive) {
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');");
    // Without the card table, matching tests to cards fails. That step lies outside the per-test
    // guard, so the error leaves TransferAnalyses instead of going to the failure hook.
    Patient("drop table karta;");
    Open();
    int exhausted = 0;
    TransferOptions options = Period();
    options.OnSourceExhausted = [&] { ++exhausted; };
    EXPECT_THROW(TransferAnalyses(connections, options), EIBInterBaseError);
    // The exhausted hook stands for a list read to its end, so a run that breaks off must not call
    // it.
    EXPECT_EQ(exhausted, 0);
    // The exception passes the final commits by, so both transactions are still open and ending
    // them falls to the caller.
    EXPECT_TRUE(connections.IBTransaction1.Active());
    EXPECT_TRUE(connections.IBTransaction2.Active());

    // A later run continues in them; the close commits what is left.
    EXPECT_THROW(TransferAnalyses(connections, options), EIBInterBaseError);
    EXPECT_NO_THROW(connections.CloseConnections());
    EXPECT_FALSE(connections.IBTransaction1.Active());
}

TEST_F(TransferTest, AFailureInAHookEndsTheRunLikeAnyOther) {
    Open();
    TransferOptions options = Period();
    // The opened hook fires even for an empty list, so no tests have to be entered. The exception
    // reaches the caller as the std::runtime_error it was.
    options.OnSourceOpened = [] { throw std::runtime_error("hook failed"); };
    EXPECT_THROW(TransferAnalyses(connections, options), std::runtime_error);
    EXPECT_TRUE(connections.IBTransaction1.Active());
    // The broken-off run left its transaction active, so the connections are closed explicitly
    // here.
    connections.CloseConnections();
}

TEST_F(TransferTest, ARunWithoutOpenConnectionsFailsBeforeAnyStatement) {
    // Open() is deliberately not called. The error is caught by hand because its exact text is
    // checked as well as its type.
    try {
        TransferAnalyses(connections, Period());
        FAIL() << "ran without connections";
    } catch (const EIBClientError& error) {
        EXPECT_STREQ(error.what(), "Cannot perform operation -- DB is not open");
    }
    // The check on the connections comes before any transaction is started, so there is nothing to
    // roll back or close afterwards.
    EXPECT_FALSE(connections.IBTransaction1.Active());
}

TEST_F(TransferTest, EachStatementIsPreparedOnceWhateverTheNumberOfTests) {
    std::string lab;
    // Six tests, each of its own card: for i = 1, test 1 belongs to card 101 and has the result
    // 131. Separate cards keep the duplicate check from skipping any of them.
    for (int i = 1; i <= 6; ++i) {
        const std::string n = std::to_string(i);
        lab += "insert into issled values (" + n + ", 1, 10" + n +
               ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
               "insert into lab_issl_bol values (" +
               n + ", " + n + ", 1, 1, '13" + n + "');";
    }
    Lab(lab);
    std::string cards;
    for (int i = 1; i <= 6; ++i)
        cards +=
            "insert into karta values (10" + std::to_string(i) + ", 'Иванов', 'Иван', 'Петрович');";
    Patient(cards);
    Open();
    TransferAnalyses(connections, Period());
    // Makes the counts below meaningful: with fewer than six tests copied, low counts would prove
    // nothing.
    EXPECT_EQ(Results().size(), 6u);
    // This object lists the laboratory's tests, with one statement for the whole run.
    EXPECT_EQ(connections.IBSQL4.PrepareCount(), 1u);
    EXPECT_EQ(connections.IBSQL5.PrepareCount(), 2u)
        << "the laboratory's dictionary keys and the indicator rows asked ahead";
    // One object runs three different statements here. The count must match the number of texts,
    // not the six tests, so going back to an earlier text must not prepare it again.
    EXPECT_EQ(connections.IBSQL1.PrepareCount(), 3u)
        << "the matches and the duplicate checks, each asked ahead, and the copy block";
    EXPECT_EQ(connections.IBSQL3.PrepareCount(), 2u) << "the two look-ups";
    TransferAnalyses(connections, Period());
    // The counts add up over both runs: 1 + 2 + 3 + 2 = 8 after the first, and still 8 after the
    // second.
    EXPECT_EQ(connections.IBSQL1.PrepareCount() + connections.IBSQL3.PrepareCount() +
                  connections.IBSQL4.PrepareCount() + connections.IBSQL5.PrepareCount(),
              8u)
        << "a second run on the same connections prepares nothing";
}

// ---------------------------------------------------------------------------------------
// A test's rows go to the patient database in one statement (of 16, 64 or 256 rows), a test
// of more than 256 rows in one statement per 256 rows; a test whose statement fails is
// copied row by row.

/// Whether the patient side's statement object last ran the statement that copies a whole
/// test (or a part of 256 rows), rather than the row-by-row insert.
bool LastCopyWasOneStatement(TransferConnections& connections) {
    // IBSQL1 also runs the matches and the duplicate checks, so its text tells about the copy only
    // if the copy was its last use. Ask after a run whose one test had rows to copy.
    return connections.IBSQL1.SQL().starts_with("execute block");
}

TEST_F(TransferTest, TestsOfAnySizeAreCopiedWholeByStatementsOfManyRows) {
    Patient(kCard);
    std::vector<int> sizes = {0, 1};
    // Takes each statement size and one row more, the point where a test no longer fits: 16 and
    // 17, 64 and 65, 256 and 257.
    for (const std::size_t rows : kBlockSizes)
        sizes.insert(sizes.end(), {static_cast<int>(rows), static_cast<int>(rows) + 1});
    // 2 * 256 + 1 = 513 rows need two full statements and a third for the single row left over.
    sizes.push_back(2 * static_cast<int>(kLargestBlockRows) + 1);
    for (const int rows : sizes) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        // All sizes share one pair of databases. Results left from the previous size would make
        // the duplicate check skip the new test, which has the same card, type and day.
        Patient("delete from lab_issl_bol;");
        Lab("delete from lab_issl_bol; delete from issled;"
            "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');");
        std::string lab;
        Rows expected;
        for (int i = 1; i <= rows; ++i) {
            char result[16];
            // Every row has the same indicator, so only the result tells them apart; a lost,
            // doubled or misplaced row shows by its number. The zeros keep text order equal to
            // number order, with r002 before r010.
            std::snprintf(result, sizeof result, "r%03d", i);
            lab += "insert into lab_issl_bol values (" + std::to_string(i) + ", 1, 1, 1, '" +
                   result + "');";
            expected.push_back(std::string("10 51 61 2005-03-05 [") + result + "]");
        }
        // An indicator without a code takes no place among the statement's rows.
        lab += "insert into lab_issl_bol values (10000, 1, 1, 8, 'без кода');";
        Lab(lab);
        // Opens on the first pass only. Later sizes run on the same connections and so also cover
        // moving from one statement size to another.
        if (!connections.IBDatabase1.Connected())
            Open();
        const TransferSummary summary = TransferAnalyses(connections, Period());
        EXPECT_EQ(Results(), expected);
        // The extra row without a code is not counted, and a test left with no rows does not count
        // as copied.
        EXPECT_EQ(summary.RowsWritten, rows);
        EXPECT_EQ(summary.AnalysesCopied, rows > 0 ? 1 : 0);
        // With no rows there is no copy, and the object still holds the text of some other query.
        if (rows > 0) {
            EXPECT_TRUE(LastCopyWasOneStatement(connections)) << connections.IBSQL1.SQL();
        }
    }
}

TEST_F(TransferTest, ARowFailingInTheMiddleOfAStatementIsReportedWithItsIndicator) {
    Patient("alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    Patient(kCard);
    // In a test of one statement, and in the second statement of a test of two (the rows
    // come in the order they were entered): the rows the first statement inserted are
    // undone too, so that a later run copies the whole test.
    const struct {
        // The cases are 16 rows with row 8 failing, and 262 rows with row 259 failing. The second
        // is past the first 256 rows, as the third row of the second statement.
        int rows;
        int failing;
    } cases[] = {
        {static_cast<int>(kBlockSizes[0]), 8},
        {static_cast<int>(kLargestBlockRows) + 6, static_cast<int>(kLargestBlockRows) + 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, row " + std::to_string(c.failing) +
                     " failing");
        Patient("delete from lab_issl_bol;");
        std::string lab = "delete from lab_issl_bol; delete from issled;"
                          "insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', "
                          "'Петрович');";
        // Rows before the failing one have indicator 1, the failing one has 2 and those after it
        // 3. The reported name thus shows whether the right row was blamed or a neighbour.
        for (int i = 1; i <= c.rows; ++i)
            lab += "insert into lab_issl_bol values (" + std::to_string(i) + ", 1, 1, " +
                   (i < c.failing    ? "1"
                    : i == c.failing ? "2"
                                     : "3") +
                   ", '" + (i == c.failing ? "FAIL" : "5") + "');";
        Lab(lab);
        if (!connections.IBDatabase1.Connected())
            Open();
        std::vector<AnalysisFailure> failures;
        TransferOptions options = Period();
        options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
        const TransferSummary summary = TransferAnalyses(connections, options);
        ASSERT_EQ(failures.size(), 1u);
        // A failed statement covers many rows and does not say which was refused. The row-by-row
        // copy that follows stops at the refused row, and its indicator is the one reported.
        EXPECT_EQ(failures[0].IndicatorName, ToWin1251("Эритроциты"));
        EXPECT_NE(failures[0].Message.find("NO_FAIL"), std::string::npos) << failures[0].Message;
        EXPECT_EQ(Results(), Rows{}) << "nothing of the failed test";
        // Neither the rows of a first statement that succeeded nor those inserted again one by one
        // count as written once the test is undone.
        EXPECT_EQ(summary.RowsWritten, 0);

        // The rows are numbered from 1 as they are entered, so the failing position is also the
        // key of the row to mend.
        Lab("update lab_issl_bol set result = '5' where n_lbol = " + std::to_string(c.failing) +
            ";");
        const TransferSummary later = TransferAnalyses(connections, options);
        EXPECT_EQ(failures.size(), 1u);
        // All 16 or 262 rows are written now. Had rows of the failed attempt remained, the
        // duplicate check would have skipped the test and this would be 0.
        EXPECT_EQ(later.RowsWritten, c.rows);
        EXPECT_EQ(Results().size(), static_cast<std::size_t>(c.rows));
        // Falling back to single rows applies to the failed attempt alone; the next run uses the
        // many-row statement again.
        EXPECT_TRUE(LastCopyWasOneStatement(connections));
    }
}

TEST_F(TransferTest, AResultAsLongAsTheColumnIsCopiedWhole) {
    std::string longest;
    // Appended in a loop because the letter takes two bytes in UTF-8, so the std::string
    // constructor that repeats a char cannot build it. The result is 60 characters but 120 bytes.
    for (int i = 0; i < 60; ++i)
        longest += "Ж";
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '" +
        longest + "');");
    Patient(kCard);
    Open();
    TransferAnalyses(connections, Period());
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [" + longest + "]"});
    // Needed beside the check on the result: if the many-row statement had too little room for the
    // value, the row-by-row copy could still store it whole and hide that.
    EXPECT_TRUE(LastCopyWasOneStatement(connections));
}

} // namespace
