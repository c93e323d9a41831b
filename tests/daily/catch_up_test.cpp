// The days a run covers after its last completed run, and the state file kept between runs.

#include "daily/catch_up.h"
#include "transfer/iso_day.h"

#include "scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// The tests pass this in as the server's current day, so the expected dates can be literals that
// do not move with the machine's clock.
constexpr year_month_day kToday = 2026y / December / 16d;

struct PeriodCase {
    const char* name;
    // std::nullopt stands for no earlier completed run.
    std::optional<year_month_day> lastDay;
    // How many days before today the first day may lie at most; 0 leaves today alone.
    int catchUpDays;
    year_month_day first;
};

// The first day due is the day after the last run, held between today minus catchUpDays and today.
// With 31 days the lower end is 2026-11-15: a last run on 11-14 gives exactly that day, and one on
// 10-01, whose next day would be 10-02, is raised to it. A last run today or on 12-20 would give a
// day after today, so today is taken instead.
const PeriodCase periodCases[] = {
    {"FirstRun", std::nullopt, 31, kToday},
    {"SameDayAgain", kToday, 31, kToday},
    {"Yesterday", 2026y / December / 15d, 31, kToday},
    {"TwoMissedNights", 2026y / December / 13d, 31, 2026y / December / 14d},
    {"AcrossTheYear", 2026y / November / 30d, 31, 2026y / December / 1d},
    {"JustWithinTheLimit", 2026y / November / 14d, 31, 2026y / November / 15d},
    {"BeyondTheLimit", 2026y / October / 1d, 31, 2026y / November / 15d},
    {"NoCatchUp", 2026y / December / 10d, 0, kToday},
    {"FutureIsNoEarlierRun", 2026y / December / 20d, 31, kToday},
};

class CatchUpPeriod : public testing::TestWithParam<PeriodCase> {};

TEST_P(CatchUpPeriod, CoversTheDaysAfterTheLastRun) {
    const PeriodCase& c = GetParam();
    EXPECT_EQ(CatchUpFirstDay(c.lastDay, kToday, c.catchUpDays), c.first);
}

// GoogleTest builds the test's name from this string, so a case name must be unique in the table
// and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CatchUpPeriod, testing::ValuesIn(periodCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives each test an empty directory of its own, so a first read meets no state file and no test
// sees the files of another.
class StateFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X in place, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/labtransfer-state-XXXXXX";
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise work on
        // a directory that was not made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // Removes whatever a test left, including the FIFO and the directory that some tests put in a
    // file's place.
    void TearDown() override { std::filesystem::remove_all(directory); }
    void Write(const std::string& text) {
        // Replaces earlier content. The stream is a temporary that closes at the end of the
        // statement, so the text is on file before the next read; binary mode keeps "\r\n" as
        // given.
        std::ofstream(directory + "/" + kLastDayFileName, std::ios::binary) << text;
    }
    std::string directory;
};

TEST_F(StateFile, WrittenDayReadsBackAndNoTemporaryIsLeft) {
    // A missing file is the state before the first run: no day, and no problem either. An empty
    // file is judged differently, see AnythingButADayIsAProblem.
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, std::nullopt);
    EXPECT_EQ(ReadLastCompletedDay(directory).Problem, "");
    ASSERT_EQ(WriteLastCompletedDay(directory, kToday), "");
    // The second write meets an existing file and must replace its day, not add to it.
    ASSERT_EQ(WriteLastCompletedDay(directory, 2026y / December / 17d), "");
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, 2026y / December / 17d);
    // Counts the directory's entries. One is the state file itself; a temporary left over from
    // either write would make it two or more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(StateFile, AnythingButADayIsAProblem) {
    // Each text breaks one thing: no content, something after the day, another order of the parts,
    // month 13, 29 February in a year that is no leap year, and a sign where a digit belongs. The
    // last has the right length of ten, so checking length and dashes alone would let it through.
    for (const char* text : {"", "2026-12-16 10:00\n", "16.12.2026\n", "2026-13-01\n",
                             "2026-02-29\n", "+026-12-16\n"}) {
        Write(text);
        const LastDayReading reading = ReadLastCompletedDay(directory);
        EXPECT_EQ(reading.Day, std::nullopt) << text;
        EXPECT_NE(reading.Problem, "") << text;
    }
    // mkfifo fails on a name that exists, so the regular file from the loop has to go first.
    std::filesystem::remove(directory + "/" + kLastDayFileName);
    ASSERT_EQ(mkfifo((directory + "/" + kLastDayFileName).c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A reader that
    // did not look at the kind of file first would hang this test rather than fail it.
    EXPECT_NE(ReadLastCompletedDay(directory).Problem.find("is a FIFO"), std::string::npos);
}

TEST_F(StateFile, AWindowsLineEndReadsAsAPlainOne) {
    Write("2026-12-14\r\n");
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, 2026y / December / 14d);
    EXPECT_EQ(ReadLastCompletedDay(directory).Problem, "");
}

TEST_F(StateFile, FailedDaysReadBackSortedOnce) {
    EXPECT_TRUE(ReadFailedDays(directory).Days.empty());
    EXPECT_EQ(ReadFailedDays(directory).Problem, "");
    // Unusable is for a file that is there and yields no day; a missing one must not set it, or a
    // first run would be taken for a damaged state.
    EXPECT_FALSE(ReadFailedDays(directory).Unusable) << "no file is no failed day";
    // Given out of order and with 12-15 twice. The test sees the round trip alone, so it does not
    // fix whether the writer or the reader sorts and drops the repeat.
    ASSERT_EQ(WriteFailedDays(directory, {2026y / December / 15d, 2026y / December / 1d,
                                          2026y / December / 15d}),
              "");
    const FailedDaysReading back = ReadFailedDays(directory);
    EXPECT_EQ(back.Days, (std::vector{2026y / December / 1d, 2026y / December / 15d}));
    EXPECT_EQ(back.Problem, "");

    // Replaces the file with one as an editor on Windows may leave it. The empty line in the
    // middle counts neither as a day nor as a problem.
    std::ofstream(directory + "/" + kFailedDaysFileName, std::ios::binary)
        << "2026-12-01\r\n\r\n2026-12-03\r\n";
    EXPECT_EQ(ReadFailedDays(directory).Days,
              (std::vector{2026y / December / 1d, 2026y / December / 3d}));
    EXPECT_EQ(ReadFailedDays(directory).Problem, "");
}

// Damage to one line must not cost the days on the others: good days, bad lines and the verdict on
// the whole file are checked apart for each case.
TEST_F(StateFile, AFailedDaysFileInTroubleKeepsWhatCanBeRead) {
    const std::string file = directory + "/" + kFailedDaysFileName;
    const struct {
        const char* content; ///< nullptr: a directory in the file's place
        std::vector<year_month_day> days;
        // The lines that are no day, as they stand in the file and in its order, even a lone
        // control character.
        std::vector<std::string> unread;
        // True when the file gives no day at all. One good line is enough for false, however many
        // bad ones stand beside it.
        bool unusable;
        const char* said;
    } cases[] = {
        {"2026-12-01\nyesterday\n2026-12-03\n",
         {2026y / December / 1d, 2026y / December / 3d},
         {"yesterday"},
         false,
         ": line 2 is not a day (YYYY-MM-DD)"},
        {"2026-12-01\n2026-12-1", {2026y / December / 1d}, {"2026-12-1"}, false, ": line 2 is"},
        {"x\n2026-12-01\n\x01\n",
         {2026y / December / 1d},
         {"x", "\x01"},
         false,
         ": lines 1, 3 are"},
        {"yesterday\n", {}, {"yesterday"}, true, " holds no day (YYYY-MM-DD), only a line"},
        {"2026-12-1", {}, {"2026-12-1"}, true, " holds no day"},
        {nullptr, {}, {}, true, " is a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        // The case before may have left a file or a directory under this name; remove_all clears
        // both and accepts a missing one.
        std::filesystem::remove_all(file);
        if (c.content == nullptr)
            std::filesystem::create_directory(file);
        else
            std::ofstream(file, std::ios::binary) << c.content;
        const FailedDaysReading reading = ReadFailedDays(directory);
        const std::string shown = c.content ? c.content : "(a directory)";
        EXPECT_EQ(reading.Days, c.days) << shown;
        EXPECT_EQ(reading.UnreadLines, c.unread) << shown;
        EXPECT_EQ(reading.Unusable, c.unusable) << shown;
        // rfind with position 0 looks at the start alone, so the message has to begin with the
        // file's full path.
        EXPECT_EQ(reading.Problem.rfind(file, 0), 0u) << reading.Problem;
        EXPECT_NE(reading.Problem.find(c.said), std::string::npos) << reading.Problem;
    }

    // Written back, the lines that are no day come after the days, as they stood.
    std::filesystem::remove_all(file);
    // The third argument takes lines like those of UnreadLines, so a read followed by a write
    // loses nothing that stood in the file.
    ASSERT_EQ(WriteFailedDays(directory, {2026y / December / 15d}, {"yesterday", "2026-12-1"}), "");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "2026-12-15\nyesterday\n2026-12-1\n");
}

TEST_F(StateFile, BothFilesAreReadableByAnyRunWhateverTheUmask) {
    // A hand run as root with umask 077 once left files the unit's user could not read.
    for (const mode_t umask : {mode_t{077}, mode_t{0}}) {
        {
            // The inner block confines the mask to the two writes. A file created plainly with
            // 0666 would come out as 0600 under 077 and stay 0666 under 0, so passing both rounds
            // needs a mode that does not depend on the mask.
            const testsupport::ScopedUmask mask(umask);
            ASSERT_EQ(WriteLastCompletedDay(directory, kToday), "");
            ASSERT_EQ(WriteFailedDays(directory, {kToday}), "");
        }
        for (const char* name : {kLastDayFileName, kFailedDaysFileName}) {
            struct stat status {};
            ASSERT_EQ(::stat((directory + "/" + name).c_str(), &status), 0);
            // 07777 drops the file type from st_mode and keeps the permission and special bits, so
            // the mode must be exactly 0644.
            EXPECT_EQ(status.st_mode & 07777, 0644u) << name << ", umask " << std::oct << umask;
        }
    }
}

TEST_F(StateFile, AMissingDirectoryCannotBeWritten) {
    // Writing does not make the directory; it returns a message, where the empty string stands for
    // success.
    EXPECT_NE(WriteLastCompletedDay(directory + "/gone", kToday), "");
}

// One call of PlanNightlyDays: the two state readings, the limits and the clock go in; the days to
// cover, the warnings and the failed days to keep come out.
struct PlanCase {
    const char* name;
    LastDayReading last;
    FailedDaysReading failed;
    int catchUpDays, lookBackDays;
    std::vector<year_month_day> days;
    // The number of warnings must match as well, so an empty list means that none may be given.
    std::vector<std::string> warnings; ///< a piece of each warning, in order
    // Failed days the plan hands back to be stored again. Most rows leave this and startedOn to
    // their defaults.
    std::vector<year_month_day> keptFailedDays = {};
    year_month_day startedOn = kToday; ///< by the run's own clock
};

// Both ends belong to the result, and a first day after the last gives an empty list. The loop
// counts in sys_days because year_month_day has no addition of days; this carries it over month
// ends, from 11-30 to 12-01.
std::vector<year_month_day> From(year_month_day first, year_month_day last) {
    std::vector<year_month_day> days;
    for (sys_days day{first}; day <= sys_days{last}; day += std::chrono::days{1})
        days.push_back(year_month_day{day});
    return days;
}

// Takes its first list by value, as it is extended and returned.
std::vector<year_month_day> Joined(std::vector<year_month_day> a,
                                   const std::vector<year_month_day>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The ordinary state, where today alone is due. It has to stand above planCases, which copies it
// while the file's constants are initialised in their order.
const LastDayReading kYesterday{2026y / December / 15d, ""};

/// A failed-days file that was read whole.
FailedDaysReading Failed(std::vector<year_month_day> days) {
    // The order of the fields is days, unread lines, problem, unusable; rows of the table that
    // spell out a reading in braces follow it.
    return {std::move(days), {}, "", false};
}

// With CatchUpDays=3 the window is 12-13 to 12-16, and it is covered whole when a state file
// cannot be relied on. Look-back days are taken off the first day due: a last run on 12-13 makes
// 12-14 due, and one look-back day makes that 12-13. A failed day inside the window is added once,
// an older one gives a warning, and a future one is kept. A startedOn exactly one day behind the
// server adds that day; two behind or one ahead adds nothing.
const PlanCase planCases[] = {
    {"FirstRunIsTodayOnly", {}, {}, 31, 0, {kToday}, {}},
    {"AfterYesterdayToday", kYesterday, {}, 31, 0, {kToday}, {}},
    {"MissedNightsCaughtUp",
     {2026y / December / 13d, ""},
     {},
     31,
     0,
     From(2026y / December / 14d, kToday),
     {}},
    {"AFailedDayIsCoveredAgain",
     kYesterday,
     Failed({2026y / December / 10d}),
     31,
     0,
     {2026y / December / 10d, kToday},
     {}},
    {"AFailedDayWithinTheCatchUpIsCoveredOnce",
     {2026y / December / 13d, ""},
     Failed({2026y / December / 14d}),
     31,
     0,
     From(2026y / December / 14d, kToday),
     {}},
    {"AFailedDayOutOfReachIsNamed",
     kYesterday,
     Failed({2026y / November / 1d, 2026y / December / 1d}),
     31,
     0,
     {2026y / December / 1d, kToday},
     {"tests of 2026-11-01 failed in an earlier run and were not copied; that day now lies "
      "more than CatchUpDays=31 days back"}},
    {"LookBackBeforeTheFirstDay", kYesterday, {}, 31, 2, From(2026y / December / 14d, kToday), {}},
    {"LookBackBeforeTheCatchUp",
     {2026y / December / 13d, ""},
     {},
     31,
     1,
     From(2026y / December / 13d, kToday),
     {}},
    {"LookBackWithoutAnEarlierRun", {}, {}, 31, 1, From(2026y / December / 15d, kToday), {}},
    {"LookBackCoversAFailedDay",
     kYesterday,
     Failed({2026y / December / 14d}),
     31,
     3,
     From(2026y / December / 13d, kToday),
     {}},
    {"AnUnusableLastDayCoversTheWholeWindow",
     {std::nullopt, "/s/last-completed-day is broken"},
     {},
     3,
     0,
     From(2026y / December / 13d, kToday),
     {"/s/last-completed-day is broken; the whole CatchUpDays window (2026-12-13 to "
      "2026-12-16) is covered"}},
    {"AnUnusableLastDayWithLookBack",
     {std::nullopt, "bad"},
     {},
     3,
     1,
     From(2026y / December / 12d, kToday),
     {"bad; the whole CatchUpDays window"}},
    {"AFailedDaysFileWithNoDayCoversTheWholeWindow",
     kYesterday,
     {{}, {"yesterday"}, "/s/failed-days holds no day", true},
     3,
     0,
     From(2026y / December / 13d, kToday),
     {"/s/failed-days holds no day; the whole CatchUpDays window (2026-12-13 to 2026-12-16) is "
      "covered, so that no test that failed is lost"}},
    {"AnUnreadableFailedDaysFileWithoutCatchUp",
     kYesterday,
     {{}, {}, "/s/failed-days is a directory", true},
     0,
     0,
     {kToday},
     {"/s/failed-days is a directory; CatchUpDays=0, so only 2026-12-16 is covered"}},
    {"AFailedDaysFileWithABadLineKeepsItsOtherDays",
     kYesterday,
     {{2026y / December / 10d}, {"yesterday"}, "/s/failed-days: line 2 is not a day", false},
     31,
     0,
     {2026y / December / 10d, kToday},
     {"/s/failed-days: line 2 is not a day; the days of its other lines are covered, and those "
      "lines are kept in it"}},
    {"AFutureLastDayCoversTheWholeWindow",
     {2026y / December / 20d, ""},
     {},
     3,
     0,
     From(2026y / December / 13d, kToday),
     {"the last completed run is recorded for 2026-12-20, after the server's current day "
      "2026-12-16 (a clock was ahead); the whole CatchUpDays window (2026-12-13 to 2026-12-16) "
      "is covered, so that no missed night is lost"}},
    {"AFutureFailedDayIsKeptForLater",
     kYesterday,
     {{2026y / December / 20d}, {}, "", false},
     31,
     0,
     {kToday},
     {"tests of 2026-12-20 failed in an earlier run, and that day lies after the server's "
      "current day 2026-12-16; it is not covered now, and kept for later"},
     {2026y / December / 20d}},
    {"StartedBeforeMidnightCoversItsOwnDayToo",
     kYesterday,
     {},
     31,
     0,
     {2026y / December / 15d, kToday},
     {},
     {},
     2026y / December / 15d},
    {"StartedBeforeMidnightAtTheFirstRun",
     {},
     {},
     0,
     0,
     {2026y / December / 15d, kToday},
     {},
     {},
     2026y / December / 15d},
    {"AClockAfterTheServersDayAddsNothing",
     kYesterday,
     {},
     31,
     0,
     {kToday},
     {},
     {},
     2026y / December / 17d},
    {"AClockTwoDaysBehindAddsNothing",
     kYesterday,
     {},
     31,
     0,
     {kToday},
     {},
     {},
     2026y / December / 14d},
    {"BeyondTheCatchUpIsNamed",
     {2026y / October / 1d, ""},
     Failed({2026y / November / 20d}),
     31,
     0,
     From(2026y / November / 15d, kToday),
     {"lie more than CatchUpDays=31 days back"}},
};

class NightlyPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(NightlyPlan, CoversTheRightDaysAndSaysWhy) {
    const PlanCase& c = GetParam();
    const NightlyDays plan =
        PlanNightlyDays(c.last, c.failed, kToday, c.startedOn, c.catchUpDays, c.lookBackDays);
    // Compared as text so that a failure shows dates and periods.
    EXPECT_EQ(DaysText(plan.Days), DaysText(c.days));
    EXPECT_EQ(DaysText(plan.KeptFailedDays), DaysText(c.keptFailedDays));
    // Fatal on a mismatch, because the loop below indexes the plan's warnings by the table's
    // count.
    ASSERT_EQ(plan.Warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
        EXPECT_NE(plan.Warnings[i].find(c.warnings[i]), std::string::npos) << plan.Warnings[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, NightlyPlan, testing::ValuesIn(planCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DaysWithoutState, TheServersDayAndTheDayTheRunStartedOnBeforeMidnight) {
    // Look-back and the clock's day overlap rather than add up: three days back from 12-16 begins
    // at 12-13, which already holds a start on 12-15, so the list does not grow further.
    const struct {
        year_month_day startedOn;
        int lookBackDays;
        std::vector<year_month_day> days;
    } cases[] = {
        {kToday, 0, {kToday}},
        {kToday, 2, From(2026y / December / 14d, kToday)},
        // 23:59:59 by the run's clock, and the server's day read after midnight.
        {2026y / December / 15d, 0, From(2026y / December / 15d, kToday)},
        {2026y / December / 15d, 3, From(2026y / December / 13d, kToday)},
        // A clock after the server's day, or far behind it: the server's day decides.
        {2026y / December / 17d, 0, {kToday}},
        {2026y / December / 14d, 0, {kToday}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysText(PlanDaysWithoutState(kToday, c.startedOn, c.lookBackDays)),
                  DaysText(c.days))
            << IsoDay(c.startedOn) << " " << c.lookBackDays;
}

TEST(DaysText, RunsOfDaysReadAsPeriods) {
    EXPECT_EQ(DaysText({}), "");
    EXPECT_EQ(DaysText({kToday}), "2026-12-16");
    // A day with no neighbour stands by itself, and the three days in a row shrink to their two
    // ends.
    EXPECT_EQ(DaysText(Joined({2026y / November / 30d}, From(2026y / December / 14d, kToday))),
              "2026-11-30, 2026-12-14 to 2026-12-16");
}

TEST(StateDirectoryChoice, TheOptionWinsAndSystemdsFirstDirectoryCounts) {
    EXPECT_EQ(ChooseStateDirectory("/opt", "/var/lib/a"), "/opt");
    // systemd passes several state directories as one list parted by colons, of which the first is
    // taken.
    EXPECT_EQ(ChooseStateDirectory("", "/var/lib/a:/var/lib/b"), "/var/lib/a");
    // A null pointer is what getenv gives for an unset variable, so it has to be accepted.
    EXPECT_EQ(ChooseStateDirectory("", nullptr), "");
}

} // namespace
