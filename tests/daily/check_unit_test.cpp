// The parts of --check that need no database: its arguments, the trigger types that number a
// new row before an insert, and the form of its lines.

#include "daily/arguments.h"
#include "daily/check.h"
#include "daily/check_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pins three functions that --check relies on, each through inputs and their expected answers.
// ParseDailyArguments has to choose an action and a number of days, IsBeforeInsertTrigger has to
// decode a trigger's type number, and CheckLineText has to lay out one line. The groups share no
// state and need no order.
TEST(CheckArguments, TakeTheDaysToLookBackOver) {
    const struct {
        std::vector<std::string> arguments;
        int days;
    } cases[] = {
        {{"--check"}, kDefaultCheckDays},
        {{"--check", "--days", "1"}, 1},
        {{"--days=3660", "--check"}, 3660},
    };
    for (const auto& c : cases) {
        const DailyArguments parsed = ParseDailyArguments(c.arguments);
        EXPECT_EQ(parsed.Do, DailyArguments::Action::Check) << parsed.Refusal;
        EXPECT_EQ(parsed.CheckDays, c.days);
    }
    // --help beside a right --check answers, as beside any other right argument.
    EXPECT_EQ(ParseDailyArguments({"--check", "--help"}).Do, DailyArguments::Action::Help);
    // A right --check does not excuse a wrong value or an option that does not go with it: the
    // whole command line is refused.
    EXPECT_EQ(ParseDailyArguments({"--check", "--days", "-1"}).Do, DailyArguments::Action::Refuse);
    for (const char* other : {"--verbose", "--dry-run", "--report=-"})
        EXPECT_EQ(ParseDailyArguments({"--check", other}).Do, DailyArguments::Action::Refuse)
            << other;
}

TEST(CheckTriggers, BeforeInsertIsFoundAlsoInMultiActionTriggers) {
    // With one added, a type's lowest bit is 0 for before, and each pair of bits above it names an
    // action: 01 insert, 10 update, 11 delete. So 17 + 1 is binary 10010, before insert or update,
    // while 27 + 1 is 11100, which holds no insert.
    const struct {
        int type;
        bool beforeInsert;
        const char* what;
    } cases[] = {
        {1, true, "before insert"},
        {2, false, "after insert"},
        {3, false, "before update"},
        {5, false, "before delete"},
        {17, true, "before insert or update"},
        {18, false, "after insert or update"},
        {25, true, "before insert or delete"},
        {26, false, "after insert or delete"},
        {27, false, "before update or delete"},
        {113, true, "before insert or update or delete"},
        {114, false, "after insert or update or delete"},
        {8192, false, "on connect"},
        {0, false, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBeforeInsertTrigger(c.type), c.beforeInsert) << c.type << " " << c.what;
}

TEST(CheckLines, StartWithTheVerdictInSixColumns) {
    // "ok" is padded with four blanks and the four-letter verdicts with two, so the names line up.
    EXPECT_EQ(CheckLineText(CheckVerdict::Ok, "settings", "fine"), "ok    settings: fine\n");
    EXPECT_EQ(CheckLineText(CheckVerdict::Warning, "a", "b"), "warn  a: b\n");
    EXPECT_EQ(CheckLineText(CheckVerdict::Problem, "a", "b"), "FAIL  a: b\n");
    EXPECT_EQ(CheckLineText(CheckVerdict::Skipped, "a", "b"), "skip  a: b\n");
}

} // namespace
