// The report folder: each run's file named after its start and never overwritten, modes that
// keep patients' cards from other users whatever the umask, old reports removed and nothing
// else, and every problem a warning, never an exception.

#include "scoped_env.h"
#include "temp_dir.h"
#include "transfer/report_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using testsupport::TempDir;
namespace fs = std::filesystem;

// std::tm counts years from 1900 and months from 0, so Tm(2026, 3, 5, ...) stores 126 and 2. The
// weekday, day of the year and daylight saving fields stay zero, so the result suits code that
// reads only the date and the clock.
std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

/// The local time of `time`, as the name of its report shows it.
std::tm LocalTm(system_clock::time_point time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

/// The local time `days` days and `seconds` seconds before `time`, counted on the calendar
/// (a name tells local time, so a day is a calendar day, whatever the clocks did).
std::tm LocalTmBefore(system_clock::time_point time, int days, int seconds = 0) {
    // The broken-down local time is put back together as local_seconds, which knows no time zone,
    // so every day subtracted is exactly 24 hours and the clock reading is kept across a daylight
    // saving change. A negative `days` gives a later time.
    const std::tm start = LocalTm(time);
    const local_seconds at = local_days{year{start.tm_year + 1900} /
                                        static_cast<int>(start.tm_mon + 1) / start.tm_mday} +
                             hours{start.tm_hour} + minutes{start.tm_min} +
                             std::chrono::seconds{start.tm_sec} - std::chrono::days{days} -
                             std::chrono::seconds{seconds};
    // Rounding down to the day splits the result into a date and a time of day that is never
    // negative. Ten seconds before 2026-03-01 00:00:05 is 2026-02-28 23:59:55: the borrow runs
    // through the month too, which subtracting from the std::tm fields would not do.
    const local_days day = floor<std::chrono::days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    return Tm(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
              static_cast<int>(unsigned(date.day())), static_cast<int>(clock.hours().count()),
              static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

// The permission bits of `path` with setuid, setgid and sticky, without the file type. lstat does
// not follow links, so a link standing in the file's place would show its own mode and not its
// target's.
mode_t Mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Checks ReportFileName and ReportFileTime against each other: what the first writes the second
// must read back as the same local time, and a near miss must give nullopt. Pruning deletes by
// these names, so a name accepted too freely would cost somebody a file.
TEST(ReportFileNames, TellTheRunsStartAndProgramAndOnlyTheyAreReports) {
    const std::tm start = Tm(2026, 3, 5, 7, 8, 9);
    EXPECT_EQ(ReportFileName(start, ReportProgram::DailyTransfer),
              "2026-03-05T07-08-09-DailyTransfer.csv");
    // Number 1 is the plain name without a suffix; suffixes begin at 2. That is why "-1" is among
    // the refused names below.
    EXPECT_EQ(ReportFileName(start, ReportProgram::RangeTransfer, 1),
              "2026-03-05T07-08-09-RangeTransfer.csv");
    EXPECT_EQ(ReportFileName(start, ReportProgram::DailyTransfer, 2),
              "2026-03-05T07-08-09-DailyTransfer-2.csv");
    EXPECT_EQ(ReportFileName(Tm(2026, 12, 31, 23, 59, 59), ReportProgram::RangeTransfer, 13),
              "2026-12-31T23-59-59-RangeTransfer-13.csv");

    // The time is the run's start alone: program, number and the unfinished part leave it
    // unchanged, so all five names give the same local time.
    const local_seconds at = local_days{2026y / March / 5} + 7h + 8min + 9s;
    for (const char* report :
         {"2026-03-05T07-08-09-DailyTransfer.csv", "2026-03-05T07-08-09-RangeTransfer.csv",
          "2026-03-05T07-08-09-DailyTransfer-2.csv", "2026-03-05T07-08-09-RangeTransfer-10.csv",
          "2026-03-05T07-08-09-DailyTransfer-unfinished-Ab3dE9.csv"})
        EXPECT_EQ(ReportFileTime(report), at) << report;
    // Second 60 is accepted, since std::tm allows it for a leap second, and it carries over:
    // 23:59:60 on 29 February 2024 equals 00:00:00 on 1 March. Second 61 is refused below.
    EXPECT_EQ(ReportFileTime("2024-02-29T23-59-60-DailyTransfer.csv"),
              local_days{2024y / February / 29} + 23h + 59min + 60s);

    // Each name breaks one rule of the format. Numbers 0, 1 and 02 are never written by
    // ReportFileName, 30 February is no date, "+026" would pass a parser that takes a sign, and
    // the unfinished part needs exactly six letters or digits: "Ab3dE" has five, "Ab3dE_9" has an
    // underscore.
    for (const char* other : {
             "notes.txt",
             "",
             "2026-03-05T07-08-09-DailyTransfer.csv.bak",
             "2026-03-05T07-08-09-DailyTransfer.CSV",
             "2026-03-05T07-08-09-DailyTransfer",
             "2026-03-05T07-08-09-dailytransfer.csv",
             "2026-03-05T07-08-09-OtherProgram.csv",
             "2026-03-05T07-08-09-DailyTransferX.csv",
             "2026-03-05T07-08-09-DailyTransfer-1.csv",
             "2026-03-05T07-08-09-DailyTransfer-0.csv",
             "2026-03-05T07-08-09-DailyTransfer-02.csv",
             "2026-03-05T07-08-09-DailyTransfer-.csv",
             "2026-03-05T07-08-09-DailyTransfer--2.csv",
             "2026-03-05T07-08-09-DailyTransfer-2x.csv",
             "2026-03-05 07-08-09-DailyTransfer.csv",
             "2026-03-05T07:08:09-DailyTransfer.csv",
             "x2026-03-05T07-08-09-DailyTransfer.csv",
             "2026-13-05T07-08-09-DailyTransfer.csv",
             "2026-02-30T07-08-09-DailyTransfer.csv",
             "2026-03-05T24-08-09-DailyTransfer.csv",
             "2026-03-05T07-60-09-DailyTransfer.csv",
             "2026-03-05T07-08-61-DailyTransfer.csv",
             "2026-0a-05T07-08-09-DailyTransfer.csv",
             "+026-03-05T07-08-09-DailyTransfer.csv",
             "2026-03-05T07-08-09-DailyTransfer-unfinished-Ab3dE.csv",
             "2026-03-05T07-08-09-DailyTransfer-unfinished-Ab3dE_9.csv",
             "2026-03-05T07-08-09-DailyTransfer-unfinished-.csv",
             "2026-03-05T07-08-09-DailyTransfer-unfinished.csv",
             "2026-03-05T07-08-09-DailyTransfer-unfinished-Ab3dE9.csv.bak",
         })
        EXPECT_EQ(ReportFileTime(other), std::nullopt) << other;
}

// `name` becomes the last part of the test's name, so it may hold only characters GoogleTest
// accepts there: letters, digits and underscores.
struct ModeCase {
    const char* name;
    mode_t umask;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportModes : public testing::TestWithParam<ModeCase> {};

// Umask 077 would cut a requested 0750 to 0700 and 0640 to 0600, while umask 0 would let through
// any wider mode asked for. Getting 0750 and 0640 in every case shows that the modes do not depend
// on the umask.
TEST_P(ReportModes, AreTheSameWhateverTheUmask) {
    const TempDir dir;
    const fs::path folder = dir.Path() / "reports";
    const auto start = system_clock::now();
    DirectoryReport started;
    {
        // The mask object lives only as long as this block, so making the folder and opening the
        // report fall under it, while Finish and the checks come after its scope.
        const testsupport::ScopedUmask mask(GetParam().umask);
        started = StartDirectoryReport(folder.string(), 90, ReportProgram::DailyTransfer, start);
    }
    EXPECT_EQ(started.Warnings, std::vector<std::string>());
    ASSERT_TRUE(started.Report.has_value());
    // The name is worked out from the same `start` the report was given; a second reading of the
    // clock could fall in the next second and give another name.
    const fs::path file = folder / ReportFileName(LocalTm(start), ReportProgram::DailyTransfer);
    EXPECT_EQ(started.Report->Finish(), "");
    EXPECT_EQ(started.Report->Shown(), file.string());
    EXPECT_EQ(testsupport::NamesIn(folder), std::set<std::string>{file.filename().string()});
    EXPECT_EQ(Mode(folder), 0750u);
    EXPECT_EQ(Mode(file), 0640u);
    // A run that adds no test still leaves a complete report, which is the header alone.
    EXPECT_EQ(testsupport::ReadFile(file), kAnalysisReportHeader);
}

INSTANTIATE_TEST_SUITE_P(Umasks, ReportModes,
                         testing::Values(ModeCase{"Open", 0}, ModeCase{"Closed", 077},
                                         ModeCase{"Usual", 022}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDirectoryFolder, AFolderThereAlreadyKeepsItsMode) {
    const TempDir dir;
    const fs::path folder = dir.Path() / "reports";
    fs::create_directory(folder);
    // 0770 differs from the 0750 a newly made folder gets, so a start that reset the mode would
    // show. It is set in a separate step because the mode create_directory gives is subject to the
    // umask.
    fs::permissions(folder, static_cast<fs::perms>(0770));
    DirectoryReport started = StartDirectoryReport(
        folder.string(), 90, ReportProgram::RangeTransfer, system_clock::now());
    ASSERT_TRUE(started.Report.has_value());
    EXPECT_EQ(started.Report->Finish(), "");
    EXPECT_EQ(Mode(folder), 0770u);
}

// Three runs share one start and so want the same name. Numbers are tried upwards: the first run
// takes the plain name, the second takes 2, and the third finds 3 held by the link and takes 4.
// The link's target does not exist, so a check that follows links would wrongly call 3 free.
TEST(ReportDirectoryFolder, RunsOfOneSecondNeverOverwriteEachOther) {
    const TempDir dir;
    const auto start = system_clock::now();
    const std::tm local = LocalTm(start);
    const fs::path folder = dir.Path();
    // A link in the way of a name is passed over like a file, never written through.
    fs::create_symlink(dir.File("elsewhere"),
                       folder / ReportFileName(local, ReportProgram::DailyTransfer, 3));

    std::vector<fs::path> files;
    for (int run = 1; run <= 3; ++run) {
        DirectoryReport started =
            StartDirectoryReport(folder.string(), 90, ReportProgram::DailyTransfer, start);
        ASSERT_TRUE(started.Report.has_value()) << run;
        EXPECT_EQ(started.Warnings, std::vector<std::string>());
        // Each run's own line, so that a file written twice shows.
        ExaminedAnalysis test;
        test.Nom = run;
        test.Day = 2026y / January / 2;
        started.Report->Add(test);
        EXPECT_EQ(started.Report->Finish(), "");
        files.emplace_back(started.Report->Shown());
    }
    EXPECT_EQ(files[0], folder / ReportFileName(local, ReportProgram::DailyTransfer));
    EXPECT_EQ(files[1], folder / ReportFileName(local, ReportProgram::DailyTransfer, 2));
    EXPECT_EQ(files[2], folder / ReportFileName(local, ReportProgram::DailyTransfer, 4));
    // Opening the dangling link for writing would have created its target, so the target's absence
    // shows that nothing was written through it.
    EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
    for (int run = 1; run <= 3; ++run) {
        const fs::path& file = files[static_cast<std::size_t>(run - 1)];
        const std::string text = testsupport::ReadFile(file);
        const std::string header = kAnalysisReportHeader;
        // The 13 characters after the header are the date (10), a comma, a one-digit card number
        // and a comma, as in "2026-01-02,1,". With ten or more runs the length would no longer
        // fit.
        EXPECT_EQ(text.substr(0, header.size() + 13),
                  header + "2026-01-02," + std::to_string(run) + ",")
            << file;
    }
}

// The boundary is tested to the second: a report exactly 30 days old stays, one 30 days and a
// second old goes. Names hold whole seconds, so the fraction of a second in `start` must not count
// towards the age, or the first of these would go too.
TEST(ReportDirectoryPruning, RemovesOnlyReportsOlderThanReportDays) {
    const TempDir dir;
    const fs::path folder = dir.Path();
    const auto start = system_clock::now();
    constexpr int kDays = 30;
    // Writes the file as well as returning its name, so the sets below create their reports while
    // they are being built.
    auto report = [&](int days, int seconds, ReportProgram program, int number = 1) {
        const std::string name =
            ReportFileName(LocalTmBefore(start, days, seconds), program, number);
        dir.WriteFile(name, "old\r\n");
        return name;
    };
    const std::string future = report(-2, 0, ReportProgram::DailyTransfer); // a clock set back
    const std::set<std::string> kept = {
        report(1, 0, ReportProgram::DailyTransfer),
        report(kDays - 1, 0, ReportProgram::RangeTransfer),
        report(kDays, 0, ReportProgram::DailyTransfer, 2), // exactly ReportDays old
        future,
        "notes.txt",
        "2000-01-01T00-00-00-DailyTransfer.csv.bak",
        "2000-01-01T00-00-00-Other.csv",
        "2000-01-01T00-00-00-DailyTransfer", // a folder of that name
    };
    dir.WriteFile("notes.txt", "keep");
    dir.WriteFile("2000-01-01T00-00-00-DailyTransfer.csv.bak", "keep");
    dir.WriteFile("2000-01-01T00-00-00-Other.csv", "keep");
    fs::create_directory(folder / "2000-01-01T00-00-00-DailyTransfer");
    // A folder and a link with valid report names, old enough to go, must both stay: only regular
    // files are removed. The link's target is checked as well.
    const std::string folderNamedAsReport = "2000-01-01T00-00-00-RangeTransfer.csv";
    fs::create_directory(folder / folderNamedAsReport);
    const std::string linkNamedAsReport = "2000-01-02T00-00-00-RangeTransfer.csv";
    dir.WriteFile("target", "keep");
    fs::create_symlink(folder / "target", folder / linkNamedAsReport);
    const std::set<std::string> removed = {
        report(kDays, 1, ReportProgram::DailyTransfer),
        report(kDays + 1, 0, ReportProgram::RangeTransfer, 7),
        report(400, 0, ReportProgram::DailyTransfer),
    };

    DirectoryReport started =
        StartDirectoryReport(folder.string(), kDays, ReportProgram::DailyTransfer, start);
    ASSERT_TRUE(started.Report.has_value());
    EXPECT_EQ(started.Report->Finish(), "");
    ASSERT_EQ(started.Warnings.size(), 1u) << testing::PrintToString(started.Warnings);
    // rfind with position 0 can match only at the start of the text, so this tests for a prefix.
    // One future report takes the singular wording; the next test covers the plural.
    EXPECT_EQ(started.Warnings[0].rfind(
                  "1 report in " + folder.string() + " is dated after this run's start ", 0),
              0u)
        << started.Warnings[0];
    EXPECT_NE(started.Warnings[0].find(" (" + future + "): kept, and not counted for ReportDays"),
              std::string::npos)
        << started.Warnings[0];

    // The whole folder is compared, so an unexpected removal and an unexpected leftover both fail.
    // The run's own new report belongs to the result.
    std::set<std::string> expected = kept;
    expected.insert({folderNamedAsReport, linkNamedAsReport, "target",
                     ReportFileName(LocalTm(start), ReportProgram::DailyTransfer)});
    EXPECT_EQ(testsupport::NamesIn(folder), expected);
    for (const std::string& name : removed)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
}

TEST(ReportDirectoryPruning, AClockYearsAheadRemovesNoMoreThanAnHonestRunAndIsNamedAfter) {
    // A nightly report on each of the last six days; three days are kept.
    const TempDir dir;
    const fs::path folder = dir.Path();
    const auto now = system_clock::now();
    constexpr int kDays = 3;
    std::vector<std::string> nights;
    // nights[0] is yesterday's report and nights[5] the one from six days ago.
    for (int back = 1; back <= 6; ++back) {
        nights.push_back(ReportFileName(LocalTmBefore(now, back), ReportProgram::DailyTransfer));
        dir.WriteFile(nights.back(), "night\r\n");
    }
    // One complete run at a pretended time, returning its warnings. It uses EXPECT and an `if`
    // because GoogleTest's ASSERT macros return without a value, which a lambda that returns one
    // cannot do.
    const auto run = [&](system_clock::time_point start) {
        DirectoryReport started =
            StartDirectoryReport(folder.string(), kDays, ReportProgram::DailyTransfer, start);
        EXPECT_TRUE(started.Report.has_value());
        if (started.Report) {
            EXPECT_EQ(started.Report->Finish(), "");
        }
        return started.Warnings;
    };
    // With three days kept, the reports one, two and three days old stay, the last of them exactly
    // at the limit.
    const std::set<std::string> honest = {nights[0], nights[1], nights[2]};

    // The clock jumps ten years ahead: the run removes what an honest run would have.
    const auto ahead = now + days{3653};
    // Measured against this start, all six nights are some ten years old, and a plain age check
    // would delete every one. Only the three an honest run would remove may go. No report is dated
    // later than this start, so there is no warning.
    EXPECT_EQ(run(ahead), std::vector<std::string>());
    const std::string aheadReport = ReportFileName(LocalTm(ahead), ReportProgram::DailyTransfer);
    std::set<std::string> expected = honest;
    expected.insert(aheadReport);
    EXPECT_EQ(testsupport::NamesIn(folder), expected);

    // The clock stays there a day: the history goes day by day, not all at once.
    const auto aheadNext = ahead + days{1};
    // One more day on the wrong clock costs one more night: nights[2] goes, while nights[0] and
    // nights[1] stay beside the report of the first run ahead.
    EXPECT_EQ(run(aheadNext), std::vector<std::string>());
    expected.erase(nights[2]);
    expected.insert(ReportFileName(LocalTm(aheadNext), ReportProgram::DailyTransfer));
    EXPECT_EQ(testsupport::NamesIn(folder), expected);

    // The clock is set right: the reports dated ahead are kept, and named.
    const std::vector<std::string> warnings = run(now);
    // Back at the right time, both reports from the runs ahead lie in the future and share a
    // single warning that names the later one. Nothing is removed, as the two nights left are one
    // and two days old.
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind(
                  "2 reports in " + folder.string() + " are dated after this run's start ", 0),
              0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("(the latest " +
                               ReportFileName(LocalTm(aheadNext), ReportProgram::DailyTransfer) +
                               "): kept, and not counted for ReportDays; the clock was ahead "
                               "when they were written, or is behind now"),
              std::string::npos)
        << warnings[0];
    expected.insert(ReportFileName(LocalTm(now), ReportProgram::DailyTransfer));
    EXPECT_EQ(testsupport::NamesIn(folder), expected);
}

TEST(ReportDirectoryPruning, AnUnfinishedReportIsAReportOfItsTime) {
    const TempDir dir;
    const auto now = system_clock::now();
    std::string old = ReportFileName(LocalTmBefore(now, 3), ReportProgram::RangeTransfer);
    // Four characters from the end is just before ".csv", so the name becomes
    // "...-RangeTransfer-unfinished-Ab3dE9.csv", as a killed run would leave it. With two days
    // kept, this one is three days old and goes, while the one from yesterday stays.
    old.insert(old.size() - 4, "-unfinished-Ab3dE9");
    std::string recent = ReportFileName(LocalTmBefore(now, 1), ReportProgram::DailyTransfer);
    recent.insert(recent.size() - 4, "-unfinished-x0Y1z2");
    dir.WriteFile(old, "killed\r\n");
    dir.WriteFile(recent, "killed\r\n");
    DirectoryReport started =
        StartDirectoryReport(dir.Path().string(), 2, ReportProgram::DailyTransfer, now);
    ASSERT_TRUE(started.Report.has_value());
    // Until Finish, this run's report is one of them.
    const std::string unfinished = started.Report->Shown();
    // The random six characters cannot be predicted, so only the part before "-unfinished-" is
    // compared. Cutting the final path by the length of that ending leaves it without ".csv",
    // which is what the unfinished path must begin with.
    EXPECT_TRUE(unfinished.starts_with(
        (dir.Path() / ReportFileName(LocalTm(now), ReportProgram::DailyTransfer))
            .string()
            .substr(0, unfinished.size() - std::string("-unfinished-XXXXXX.csv").size())))
        << unfinished;
    EXPECT_NE(unfinished.find("-DailyTransfer-unfinished-"), std::string::npos) << unfinished;
    // The old report is gone before Finish is called, so pruning belongs to the start. After
    // Finish the unfinished name must have given way to the final one, with no second file left.
    EXPECT_EQ(testsupport::NamesIn(dir.Path()),
              (std::set<std::string>{recent, fs::path(unfinished).filename().string()}));
    EXPECT_EQ(started.Report->Finish(), "");
    EXPECT_EQ(testsupport::NamesIn(dir.Path()),
              (std::set<std::string>{recent,
                                     ReportFileName(LocalTm(now), ReportProgram::DailyTransfer)}));
}

/// What StartDirectoryReport left: whether a report was made, and its warnings.
struct Outcome {
    bool made = false;
    std::vector<std::string> warnings;
};

// Runs a start and a Finish with no tests between them. `made` tells whether the start gave a
// report; a warning from Finish is added to the list but does not change it.
Outcome Start(const fs::path& folder, int days = 90) {
    DirectoryReport started = StartDirectoryReport(
        folder.string(), days, ReportProgram::DailyTransfer, system_clock::now());
    Outcome outcome{started.Report.has_value(), started.Warnings};
    if (started.Report)
        if (const std::string warning = started.Report->Finish(); !warning.empty())
            outcome.warnings.push_back(warning);
    return outcome;
}

/// Start as a user who is refused what the folder's mode refuses: root writes into any
/// folder, so a test run as root starts in a child that has become the user nobody.
Outcome StartUnprivileged(const fs::path& folder, int days) {
    // Without root the folder's mode already binds this process, so no child is needed.
    if (::geteuid() != 0)
        return Start(folder, days);
    int ends[2];
    if (::pipe(ends) != 0)
        return {false, {"pipe failed"}};
    // Giving up root cannot be undone, so it happens in a child, which sends its outcome back
    // through the pipe as text. The child leaves by _exit, so that the test program's exit
    // handlers do not run twice and its copied output buffers are not flushed twice.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The group has to change first: once the user is no longer root, the process has no right
        // to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const Outcome outcome = Start(folder, days);
        // The format is one line for `made`, then one line per warning. A warning with a line
        // break in it would arrive as two.
        std::string text = outcome.made ? "made\n" : "not made\n";
        for (const std::string& warning : outcome.warnings)
            text += warning + "\n";
        const bool written =
            ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(ends[1]);
    // The pipe is read to its end before waiting for the child, because a child blocked on a full
    // pipe would never exit. The end comes only once every writing end is closed, including this
    // process's own copy.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed child is reported as a warning no test expects, so the comparison fails and shows
    // the status; it cannot pass for a refusal by the folder.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, {"the child as nobody failed: status " + std::to_string(status)}};
    Outcome outcome;
    std::size_t start = 0;
    // Only the first line begins at position 0, so it alone sets `made`. "not made\nw\n" gives
    // false and the one warning "w".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (start == 0)
            outcome.made = line == "made";
        else
            outcome.warnings.push_back(line);
    }
    return outcome;
}

// Only the last folder of the path may be made. A missing parent may be a mistyped setting or an
// absent mount, and the check at the end shows that none was created on the way.
TEST(ReportDirectoryProblems, AMissingParentIsAWarningAndIsNotMade) {
    const TempDir dir;
    const fs::path folder = dir.Path() / "missing" / "reports";
    Outcome outcome;
    EXPECT_NO_THROW(outcome = Start(folder));
    EXPECT_FALSE(outcome.made);
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{"report not written: cannot make the folder " +
                                       folder.string() +
                                       ": No such file or directory (its parent folder does "
                                       "not exist)"});
    EXPECT_FALSE(fs::exists(dir.Path() / "missing"));
}

TEST(ReportDirectoryProblems, AFolderThatCannotBeMadeOrReachedNamesThePathThatRefuses) {
    const TempDir dir;
    // If nobody could not enter the temporary folder, that folder would be the one refusing, and
    // the messages would not name `locked` and `read-only`.
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path locked = dir.Path() / "locked", readOnly = dir.Path() / "read-only";
    fs::create_directories(locked / "reports"); // there, behind a folder nobody may enter
    fs::create_directory(readOnly);
    fs::permissions(locked, fs::perms::none);
    // 0555 lets the user enter and list the folder but not add to it, so here making "reports"
    // fails, while under `locked` even looking for it does.
    fs::permissions(readOnly, static_cast<fs::perms>(0555));
    const struct {
        fs::path folder;
        std::string warning;
    } cases[] = {
        {locked / "reports", "report not written: the folder " + (locked / "reports").string() +
                                 " cannot be reached: " + locked.string() +
                                 " cannot be entered (Permission denied)"},
        {readOnly / "reports",
         "report not written: cannot make the folder " + (readOnly / "reports").string() +
             ": Permission denied (no right to write in " + readOnly.string() + ")"},
    };
    // Comparing the full list also shows that each problem is told once, with no further warning
    // following from it.
    for (const auto& c : cases)
        EXPECT_EQ(StartUnprivileged(c.folder, 90).warnings, std::vector<std::string>{c.warning});
    // The rights are given back before the folders are listed, since a test run without root could
    // not read `locked`, nor clear it away afterwards.
    fs::permissions(locked, static_cast<fs::perms>(0755));
    fs::permissions(readOnly, static_cast<fs::perms>(0755));
    EXPECT_EQ(testsupport::NamesIn(locked), std::set<std::string>{"reports"});
    EXPECT_EQ(testsupport::NamesIn(readOnly), std::set<std::string>{});
}

TEST(ReportDirectoryProblems, NoFolderSetIsNoReportAndNoWarning) {
    const Outcome outcome = Start("");
    EXPECT_FALSE(outcome.made);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>());
}

TEST(ReportDirectoryProblems, AFileInThePlaceOfTheFolderIsAWarning) {
    const TempDir dir;
    const fs::path folder = dir.WriteFile("reports", "a file");
    const Outcome outcome = Start(folder);
    EXPECT_FALSE(outcome.made);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{"report not written: " + folder.string() +
                                                         ": Not a directory"});
    // The file in the way must keep its contents, neither replaced by a folder nor opened for
    // writing.
    EXPECT_EQ(testsupport::ReadFile(folder), "a file");
}

TEST(ReportDirectoryProblems, AReadOnlyFolderIsAWarningForTheReportAndForEachOldOne) {
    const TempDir dir;
    // The user nobody must reach the folder: the temporary folder is its owner's alone.
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    const fs::path folder = dir.Path() / "reports";
    fs::create_directory(folder);
    const std::string old =
        ReportFileName(LocalTmBefore(system_clock::now(), 2), ReportProgram::RangeTransfer);
    const std::string recent =
        ReportFileName(LocalTmBefore(system_clock::now(), 1), ReportProgram::DailyTransfer);
    testsupport::WriteFile(folder / old, "old\r\n");
    testsupport::WriteFile(folder / recent, "recent\r\n");
    // The mode is changed only after both reports are written, since an owner other than root
    // could not add them later. Removing a file needs the right to write in its folder, not in the
    // file, so this also blocks the pruning.
    fs::permissions(folder, static_cast<fs::perms>(0555));

    const Outcome outcome = StartUnprivileged(folder, 1);
    EXPECT_FALSE(outcome.made);
    // The warnings come in the order of the work, pruning first and the new report second, and the
    // failed removal does not keep the report from being tried.
    ASSERT_EQ(outcome.warnings.size(), 2u) << testing::PrintToString(outcome.warnings);
    EXPECT_EQ(outcome.warnings[0],
              "old report not removed: " + (folder / old).string() + ": Permission denied");
    // The second warning holds a start time read inside StartUnprivileged and six random
    // characters, so it is checked by its fixed pieces instead of as a whole.
    EXPECT_EQ(outcome.warnings[1].rfind("report not written: " + folder.string() + "/", 0), 0u)
        << outcome.warnings[1];
    EXPECT_NE(outcome.warnings[1].find("-DailyTransfer-unfinished-"), std::string::npos)
        << outcome.warnings[1];
    EXPECT_NE(outcome.warnings[1].find(".csv: Permission denied"), std::string::npos)
        << outcome.warnings[1];
    EXPECT_EQ(testsupport::NamesIn(folder), (std::set<std::string>{old, recent}));
    // Without write permission on this folder, an owner other than root could not delete the
    // reports in it when the temporary folder is cleared.
    fs::permissions(folder, static_cast<fs::perms>(0755));
}

} // namespace
