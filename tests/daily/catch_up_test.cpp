// The days a run covers after its last completed run, and the state file kept between runs.

#include "daily/catch_up.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

TEST_F(StateFile, AMissingDirectoryCannotBeWritten) {
    EXPECT_NE(WriteLastCompletedDay(directory + "/gone", kToday), "");
}

TEST(StateDirectoryChoice, TheOptionWinsAndSystemdsFirstDirectoryCounts) {
    EXPECT_EQ(ChooseStateDirectory("/opt", "/var/lib/a"), "/opt");
    EXPECT_EQ(ChooseStateDirectory("", "/var/lib/a:/var/lib/b"), "/var/lib/a");
    EXPECT_EQ(ChooseStateDirectory("", nullptr), "");
}

TEST(CatchUpDaysSetting, ReadFromTheSettingsFileWithTheDefaultForNonsense) {
    const std::string file = "/tmp/labtransfer-catchup-" + std::to_string(getpid()) + ".ini";
    const struct {
        const char* line;
        int days;
        bool problem;
    } cases[] = {
        {"", 31, false},
        {"CatchUpDays=7\n", 7, false},
        {"catchupdays = 0\n", 0, false},
        {"CatchUpDays=-1\n", 31, true},
        {"CatchUpDays=7 days\n", 31, true},
        {"CatchUpDays=99999\n", 31, true},
    };
    for (const auto& c : cases) {
        std::ofstream(file) << "[options]\n" << c.line;
        std::string problem;
        EXPECT_EQ(ReadCatchUpDays(file, problem), c.days) << c.line;
        EXPECT_EQ(!problem.empty(), c.problem) << c.line;
    }
    std::filesystem::remove(file);
}

} // namespace
