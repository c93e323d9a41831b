// The journal's stream variable and its priority prefixes.

#include "platform/journal.h"

#include <gtest/gtest.h>

namespace {

using platform::Priority;
using platform::WithPriority;

// Both numbers must match and the whole text must be used up, so a missing part or a trailing "x"
// gives false.
TEST(JournalStream, NamesOnlyTheExactFile) {
    EXPECT_TRUE(platform::JournalStreamNames("64769:123456", 64769, 123456));
    EXPECT_FALSE(platform::JournalStreamNames("64769:123457", 64769, 123456));
    EXPECT_FALSE(platform::JournalStreamNames("64768:123456", 64769, 123456));
    for (const char* bad : {"", ":", "64769", "64769:", ":123456", "64769:123456x", "x:1"})
        EXPECT_FALSE(platform::JournalStreamNames(bad, 64769, 123456)) << bad;
}

// A last line without an end gains one, yet empty text stays empty and no bare prefix follows the
// final line end.
TEST(JournalPriority, EveryLineGetsThePrefixAndCrLfBecomesLf) {
    EXPECT_EQ(WithPriority(Priority::Info, "one\n"), "<6>one\n");
    EXPECT_EQ(WithPriority(Priority::Warning, "no end"), "<4>no end\n");
    EXPECT_EQ(WithPriority(Priority::Error, "Exception X.\r\nText.\r\n"),
              "<3>Exception X.\n<3>Text.\n");
    EXPECT_EQ(WithPriority(Priority::Error, ""), "");
}

} // namespace
