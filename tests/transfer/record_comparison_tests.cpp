// The comparison of one test, the laboratory's results as a copy writes them against the
// record's, as a table of cases: what agrees, and which indicator disagrees how, in the
// outcome and the message a report shows.

#include "transfer/record_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Results = std::vector<ComparedResult>;

struct ComparisonCase {
    const char* name;
    Results laboratory, record;
    AnalysisOutcome outcome;
    std::string message;
};

// Values as ComparedValue gives them; the cases of its own are below.
const ComparisonCase kCases[] = {
    {"TheSameResultsInAnotherOrderAgree",
     {{201, "132"}, {202, "4,5"}},
     {{202, "4,5"}, {201, "132"}},
     AnalysisOutcome::Present,
     ""},
    {"NoResultOnEitherSideAgrees", {}, {}, AnalysisOutcome::Present, ""},
    {"ACorrectedValueDiffersAndBothValuesAreNamed",
     {{201, "99"}, {202, "4,5"}},
     {{201, "132"}, {202, "4,5"}},
     AnalysisOutcome::ValuesDiffer,
     "values differ: 201 (record \"132\", laboratory \"99\")"},
    {"ARemovedResultIsExtraInTheRecord",
     {{201, "132"}},
     {{201, "132"}, {203, "7"}},
     AnalysisOutcome::ResultsExtra,
     "results extra: 203"},
    {"AResultEnteredLaterIsMissingFromTheRecord",
     {{201, "132"}, {202, "4,5"}},
     {{201, "132"}},
     AnalysisOutcome::ResultsMissing,
     "results missing: 202"},
    {"TwoRowsOfOneIndicatorInTheRecordAgainstOneDiffer",
     {{201, "132"}},
     {{201, "132"}, {201, "132"}},
     AnalysisOutcome::ValuesDiffer,
     "values differ: 201 (record \"132\" \"132\", laboratory \"132\")"},
    {"TwoResultsOfOneIndicatorOnBothSidesAgree",
     {{201, "5"}, {201, "6"}},
     {{201, "6"}, {201, "5"}},
     AnalysisOutcome::Present,
     ""},
    {"EveryKindAtOnceTakesTheGravestAndNamesThemAll",
     {{201, "99"}, {202, "4,5"}, {205, "1"}},
     {{201, "132"}, {203, "7"}, {204, ""}, {205, "1"}},
     AnalysisOutcome::ValuesDiffer,
     "values differ: 201 (record \"132\", laboratory \"99\"); results extra: 203, 204; "
     "results missing: 202"},
    {"ExtraBeforeMissing",
     {{202, "1"}},
     {{203, "1"}},
     AnalysisOutcome::ResultsExtra,
     "results extra: 203; results missing: 202"},
    {"AValueIsNamedInUtf8",
     {{201, "\xEE\xF2\xF0"}},
     {{201, "\xEF\xEE\xEB"}},
     AnalysisOutcome::ValuesDiffer,
     "values differ: 201 (record \"пол\", laboratory \"отр\")"},
};

void PrintTo(const ComparisonCase& c, std::ostream* out) {
    *out << c.name;
}

class CompareResultsTest : public testing::TestWithParam<ComparisonCase> {};

TEST_P(CompareResultsTest, NamesEachIndicatorThatDisagrees) {
    const ComparisonCase& c = GetParam();
    const ResultsComparison comparison = CompareResults(c.laboratory, c.record);
    EXPECT_EQ(comparison.Outcome(), c.outcome);
    EXPECT_EQ(comparison.Agrees(), c.outcome == AnalysisOutcome::Present);
    EXPECT_EQ(comparison.Message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareResultsTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComparedValue, IsTheValueAsTheCopyLeavesItInTheRecord) {
    // A CHAR column's padding, an empty result (the copy writes NULL) and NULL itself (read as
    // the empty text) compare alike; leading blanks and the text itself do not.
    EXPECT_EQ(ComparedValue("135" + std::string(57, ' ')), "135");
    EXPECT_EQ(ComparedValue(std::string(60, ' ')), "");
    EXPECT_EQ(ComparedValue(""), "");
    EXPECT_EQ(ComparedValue(" 4,5 "), " 4,5");
    EXPECT_EQ(ComparedValue("a b"), "a b");
}

TEST(DisagreementCountsText, CountsEachKindInTheOrderOfTheOutcomes) {
    OutcomeCounts counts;
    EXPECT_EQ(DisagreementCountsText(counts), "");
    for (const AnalysisOutcome outcome :
         {AnalysisOutcome::NotInLaboratory, AnalysisOutcome::ValuesDiffer,
          AnalysisOutcome::NotInLaboratory, AnalysisOutcome::Present, AnalysisOutcome::NoCard})
        counts.Add(outcome);
    EXPECT_EQ(DisagreementCountsText(counts), "values differ 1, not in laboratory 2");
}

} // namespace
