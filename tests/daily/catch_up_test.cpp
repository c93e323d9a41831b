// The days a run covers after its last completed run, and the state file kept between runs.

#include "daily/catch_up.h"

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

constexpr year_month_day kToday = 2026y / December / 16d;

struct PeriodCase {
    const char* name;
    std::optional<year_month_day> lastDay;
    int catchUpDays;
    year_month_day first;
};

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

INSTANTIATE_TEST_SUITE_P(Cases, CatchUpPeriod, testing::ValuesIn(periodCases),
                         [](const auto& info) { return std::string(info.param.name); });

class StateFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/labtransfer-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    void Write(const std::string& text) {
        std::ofstream(directory + "/" + kLastDayFileName, std::ios::binary) << text;
    }
    std::string directory;
};

TEST_F(StateFile, WrittenDayReadsBackAndNoTemporaryIsLeft) {
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, std::nullopt);
    EXPECT_EQ(ReadLastCompletedDay(directory).Problem, "");
    ASSERT_EQ(WriteLastCompletedDay(directory, kToday), "");
    ASSERT_EQ(WriteLastCompletedDay(directory, 2026y / December / 17d), "");
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, 2026y / December / 17d);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(StateFile, AnythingButADayIsAProblem) {
    for (const char* text : {"", "2026-12-16 10:00\n", "16.12.2026\n", "2026-13-01\n",
                             "2026-02-29\n", "+026-12-16\n"}) {
        Write(text);
        const LastDayReading reading = ReadLastCompletedDay(directory);
        EXPECT_EQ(reading.Day, std::nullopt) << text;
        EXPECT_NE(reading.Problem, "") << text;
    }
    std::filesystem::remove(directory + "/" + kLastDayFileName);
    ASSERT_EQ(mkfifo((directory + "/" + kLastDayFileName).c_str(), 0600), 0);
    EXPECT_NE(ReadLastCompletedDay(directory).Problem.find("is a FIFO"), std::string::npos);
}

TEST_F(StateFile, AWindowsLineEndReadsAsAPlainOne) {
    Write("2026-12-14\r\n");
    EXPECT_EQ(ReadLastCompletedDay(directory).Day, 2026y / December / 14d);
    EXPECT_EQ(ReadLastCompletedDay(directory).Problem, "");
}

TEST_F(StateFile, FailedDaysReadBackSortedOnceAndABadFileIsNone) {
    EXPECT_TRUE(ReadFailedDays(directory).Days.empty());
    EXPECT_EQ(ReadFailedDays(directory).Problem, "");
    ASSERT_EQ(WriteFailedDays(directory, {2026y / December / 15d, 2026y / December / 1d,
                                          2026y / December / 15d}),
              "");
    const FailedDaysReading back = ReadFailedDays(directory);
    EXPECT_EQ(back.Days, (std::vector{2026y / December / 1d, 2026y / December / 15d}));
    EXPECT_EQ(back.Problem, "");

    const std::string file = directory + "/" + kFailedDaysFileName;
    std::ofstream(file, std::ios::binary) << "2026-12-01\r\n\r\n2026-12-03\r\n";
    EXPECT_EQ(ReadFailedDays(directory).Days,
              (std::vector{2026y / December / 1d, 2026y / December / 3d}));
    std::ofstream(file, std::ios::binary) << "2026-12-01\nyesterday\n";
    EXPECT_TRUE(ReadFailedDays(directory).Days.empty());
    EXPECT_NE(ReadFailedDays(directory).Problem.find(file), std::string::npos);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_NE(ReadFailedDays(directory).Problem.find("is a directory"), std::string::npos);
}

TEST_F(StateFile, BothFilesAreReadableByAnyRunWhateverTheUmask) {
    // A hand run as root with umask 077 once left files the unit's user could not read.
    for (const mode_t umask : {mode_t{077}, mode_t{0}}) {
        {
            const testsupport::ScopedUmask mask(umask);
            ASSERT_EQ(WriteLastCompletedDay(directory, kToday), "");
            ASSERT_EQ(WriteFailedDays(directory, {kToday}), "");
        }
        for (const char* name : {kLastDayFileName, kFailedDaysFileName}) {
            struct stat status {};
            ASSERT_EQ(::stat((directory + "/" + name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0644u) << name << ", umask " << std::oct << umask;
        }
    }
}

TEST_F(StateFile, AMissingDirectoryCannotBeWritten) {
    EXPECT_NE(WriteLastCompletedDay(directory + "/gone", kToday), "");
}

struct PlanCase {
    const char* name;
    LastDayReading last;
    FailedDaysReading failed;
    int catchUpDays, lookBackDays;
    std::vector<year_month_day> days;
    std::vector<std::string> warnings; ///< a piece of each warning, in order
};

std::vector<year_month_day> From(year_month_day first, year_month_day last) {
    std::vector<year_month_day> days;
    for (sys_days day{first}; day <= sys_days{last}; day += std::chrono::days{1})
        days.push_back(year_month_day{day});
    return days;
}

std::vector<year_month_day> Joined(std::vector<year_month_day> a,
                                   const std::vector<year_month_day>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const LastDayReading kYesterday{2026y / December / 15d, ""};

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
     {{2026y / December / 10d}, ""},
     31,
     0,
     {2026y / December / 10d, kToday},
     {}},
    {"AFailedDayWithinTheCatchUpIsCoveredOnce",
     {2026y / December / 13d, ""},
     {{2026y / December / 14d}, ""},
     31,
     0,
     From(2026y / December / 14d, kToday),
     {}},
    {"AFailedDayOutOfReachIsNamed",
     kYesterday,
     {{2026y / November / 1d, 2026y / December / 1d}, ""},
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
     {{2026y / December / 14d}, ""},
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
    {"AnUnusableFailedDaysFileIsNone",
     kYesterday,
     {{}, "/s/failed-days is broken"},
     31,
     0,
     {kToday},
     {"/s/failed-days is broken; taken as no day with failed tests"}},
    {"AFutureLastDayIsNoEarlierRun",
     {2026y / December / 20d, ""},
     {},
     31,
     0,
     {kToday},
     {"after the server's current day 2026-12-16; taken as no earlier run"}},
    {"BeyondTheCatchUpIsNamed",
     {2026y / October / 1d, ""},
     {{2026y / November / 20d}, ""},
     31,
     0,
     From(2026y / November / 15d, kToday),
     {"lie more than CatchUpDays=31 days back"}},
};

class NightlyPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(NightlyPlan, CoversTheRightDaysAndSaysWhy) {
    const PlanCase& c = GetParam();
    const NightlyDays plan =
        PlanNightlyDays(c.last, c.failed, kToday, c.catchUpDays, c.lookBackDays);
    EXPECT_EQ(DaysText(plan.Days), DaysText(c.days));
    ASSERT_EQ(plan.Warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
        EXPECT_NE(plan.Warnings[i].find(c.warnings[i]), std::string::npos) << plan.Warnings[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, NightlyPlan, testing::ValuesIn(planCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DaysText, RunsOfDaysReadAsPeriods) {
    EXPECT_EQ(DaysText({}), "");
    EXPECT_EQ(DaysText({kToday}), "2026-12-16");
    EXPECT_EQ(DaysText(Joined({2026y / November / 30d}, From(2026y / December / 14d, kToday))),
              "2026-11-30, 2026-12-14 to 2026-12-16");
}

TEST(StateDirectoryChoice, TheOptionWinsAndSystemdsFirstDirectoryCounts) {
    EXPECT_EQ(ChooseStateDirectory("/opt", "/var/lib/a"), "/opt");
    EXPECT_EQ(ChooseStateDirectory("", "/var/lib/a:/var/lib/b"), "/var/lib/a");
    EXPECT_EQ(ChooseStateDirectory("", nullptr), "");
}

} // namespace
