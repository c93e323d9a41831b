/*
 * Checks that ApplicationTitle drops the folder, cuts the file name at its first dot, keeps the
 * first letter's case and lowers the rest, so that /opt/lab.d/Range.Transfer.exe ends as Range.
 */
#include "app_title.h"

#include <gtest/gtest.h>

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

class ApplicationTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, KeepsFirstLetterAndLowersTheRest) {
    const TitleCase& c = GetParam();
    EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
}

// A name that starts with its only dot has nothing before the cut, so .hidden gives an empty
// title, as the empty path does.
INSTANTIATE_TEST_SUITE_P(Names, ApplicationTitleTest,
                         testing::Values(TitleCase{"RangeTransfer", "Rangetransfer"},
                                         TitleCase{"/opt/x/RangeTransfer.bin", "Rangetransfer"},
                                         TitleCase{"rangeTransfer", "rangetransfer"},
                                         TitleCase{"RANGE", "Range"},
                                         // A dot in a folder name is not the file name's first dot.
                                         TitleCase{"/opt/lab.d/Range.Transfer.exe", "Range"},
                                         TitleCase{"/opt/ПЕРЕНОС.exe", "Перенос"},
                                         TitleCase{"пЕРЕНОС", "перенос"}, TitleCase{"R", "R"},
                                         TitleCase{".hidden", ""}, TitleCase{"", ""}));

} // namespace
