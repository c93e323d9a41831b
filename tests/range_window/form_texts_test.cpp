// The window's texts and rules that need no display.

#include "form1.h"
#include "qt_printers.h"

#include "ibx/errors.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace {

// Checks four functions the window uses that need no display: two that build message texts, one
// that moves a progress position and one that scales pixel measures. The indicator's name goes in
// as WIN1251 bytes and must come out as Unicode. The other three are driven by value tables, where
// each row holds the inputs and the expected result, so a new rule needs only a new row.
TEST(AnalysisFailureTextTest, NamesTheIndicatorInUnicode) {
    EXPECT_EQ(AnalysisFailureText(ToWin1251("Эритроциты")),
              QStringLiteral("Ошибка записи для показателя - Эритроциты"));
    // No indicator row delivered before the failure: the text ends with the blank.
    EXPECT_EQ(AnalysisFailureText(""), QStringLiteral("Ошибка записи для показателя - "));
}

struct ErrorTextCase {
    // Held by pointer to the base so that copying a case keeps the exception's real type; a
    // std::exception held by value would slice it and lose the message.
    std::shared_ptr<std::exception> error;
    QString expected;
};

class DefaultErrorTextTest : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(DefaultErrorTextTest, DecodesTheServerAndAddsTheStopWhereTheRuleSays) {
    EXPECT_EQ(DefaultErrorText(*GetParam().error), GetParam().expected);
}

// A stop is added after a closing letter or digit, Cyrillic included, while texts ending in
// punctuation or a blank, and the empty text, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Messages, DefaultErrorTextTest,
    testing::Values(
        ErrorTextCase{
            std::make_shared<EIBClientError>("Cannot perform operation -- DB is not open"),
            "Cannot perform operation -- DB is not open."},
        // Server texts arrive as WIN1251 bytes.
        ErrorTextCase{std::make_shared<EIBInterBaseError>(ToWin1251("нет доступа"), -551, 1),
                      QStringLiteral("нет доступа.")},
        // The window's own texts are Unicode already and must not be decoded again.
        ErrorTextCase{std::make_shared<EPeriodError>("Дата не указана"),
                      QStringLiteral("Дата не указана.")},
        ErrorTextCase{std::make_shared<std::runtime_error>("done."), "done."},
        ErrorTextCase{std::make_shared<std::runtime_error>("stop!"), "stop!"},
        ErrorTextCase{std::make_shared<std::runtime_error>("a-"), "a-"},
        ErrorTextCase{std::make_shared<std::runtime_error>("(x)"), "(x)"},
        ErrorTextCase{std::make_shared<std::runtime_error>("trailing "), "trailing "},
        ErrorTextCase{std::make_shared<std::runtime_error>("line 1\nline 2"), "line 1\nline 2."},
        ErrorTextCase{std::make_shared<std::runtime_error>(""), ""}),
    [](const testing::TestParamInfo<ErrorTextCase>& info) {
        // Test names must be unique and plain, which the messages are not, so the index serves.
        return "Case" + std::to_string(info.index);
    });

// position, step, minimum, maximum -> next position
using StepCase = std::tuple<int, int, int, int, int>;

class ProgressStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(ProgressStepTest, StepsAndStartsOverPastTheMaximum) {
    const auto [position, step, minimum, maximum, expected] = GetParam();
    EXPECT_EQ(ProgressStepPosition(position, step, minimum, maximum), expected);
}

// Reaching the maximum exactly stays there (490 + 10 = 500); beyond it the excess counts from the
// minimum: 95 + 10 = 105 gives 5, and 110 in 50 to 100 gives 60. An empty range stays put.
INSTANTIATE_TEST_SUITE_P(Bar, ProgressStepTest,
                         testing::Values(StepCase{0, 10, 0, 500, 10},
                                         StepCase{490, 10, 0, 500, 500},
                                         StepCase{500, 10, 0, 500, 10}, StepCase{95, 10, 0, 100, 5},
                                         StepCase{100, 10, 50, 100, 60}, StepCase{0, 10, 0, 0, 0}));

using ScaleCase = std::tuple<int, double, int>;

class ScaledTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledTest, KeepsMeasuresAt96AndGrowsWithTheResolution) {
    const auto [pixels, dpi, expected] = GetParam();
    EXPECT_EQ(Scaled(pixels, dpi), expected);
}

// Pixels times dpi / 96, in whole pixels: 421 at 120 is 526.25, so 526.
INSTANTIATE_TEST_SUITE_P(Dpi, ScaledTest,
                         testing::Values(ScaleCase{421, 96, 421}, ScaleCase{421, 120, 526},
                                         ScaleCase{28, 144, 42}, ScaleCase{11, 192, 22},
                                         ScaleCase{17, 120, 21}));

} // namespace
