// The CSV report of a run: fields quoted as RFC 4180 wants, text that a spreadsheet would run
// as a formula defused, WIN1251 names as UTF-8, one line per test read back as written, and a
// sink that takes nothing reported as a warning instead of ending the run.

#include "temp_dir.h"
#include "transfer/analysis_report.h"
#include "win1251_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono;
using testsupport::TempDir;

/// The file's lines, each without its CRLF; a line that ends otherwise is kept with "<no CRLF>".
std::vector<std::string> CrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

struct FieldCase {
    const char* name;
    std::string text;
    std::string asNumberField; ///< CsvField
    std::string asTextField;   ///< CsvTextField
};

const FieldCase fieldCases[] = {
    {"Plain", "Blood count", "Blood count", "Blood count"},
    {"Empty", "", "", ""},
    {"Comma", "a,b", "\"a,b\"", "\"a,b\""},
    {"Quote", "say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
    {"OnlyAQuote", "\"", "\"\"\"\"", "\"\"\"\""},
    {"Crlf", "a\r\nb", "\"a\r\nb\"", "\"a\r\nb\""},
    {"LoneLf", "a\nb", "\"a\nb\"", "\"a\nb\""},
    {"LoneCr", "a\rb", "\"a\rb\"", "\"a\rb\""},
    {"LeadingEquals", "=SUM(A1:A9)", "=SUM(A1:A9)", "'=SUM(A1:A9)"},
    {"LeadingPlus", "+7", "+7", "'+7"},
    {"LeadingMinus", "-1", "-1", "'-1"},
    {"LeadingAt", "@cmd", "@cmd", "'@cmd"},
    {"LeadingTab", "\tx", "\tx", "'\tx"},
    {"LeadingCr", "\rx", "\"\rx\"", "\"'\rx\""},
    {"EqualsAndComma", "=1,2", "\"=1,2\"", "\"'=1,2\""},
    {"EqualsInside", "a=b", "a=b", "a=b"},
    {"Cyrillic", "Общий анализ, кровь", "\"Общий анализ, кровь\"", "\"Общий анализ, кровь\""},
};

void PrintTo(const FieldCase& c, std::ostream* out) {
    *out << c.name;
}

class CsvFieldQuoting : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldQuoting, QuotesWhatRfc4180AsksAndDefusesFormulas) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(CsvField(c.text), c.asNumberField);
    EXPECT_EQ(CsvTextField(c.text), c.asTextField);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvFieldQuoting, testing::ValuesIn(fieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr year_month_day kDay = 2026y / December / 7;

ExaminedAnalysis Examined(int nom, int codis, const std::string& typeName,
                          AnalysisOutcome outcome) {
    ExaminedAnalysis analysis;
    analysis.Nom = nom;
    analysis.Codis = codis;
    analysis.Day = kDay;
    analysis.TypeName = typeName;
    analysis.Outcome = outcome;
    return analysis;
}

/// A few tests as a run hands them over, each with the line the report must hold for it.
struct Written {
    ExaminedAnalysis analysis;
    std::string line;
};

std::vector<Written> FewTests() {
    std::vector<Written> tests;

    ExaminedAnalysis copied =
        Examined(1001, 17, ToWin1251("Общий анализ крови   "), AnalysisOutcome::Copied);
    copied.RowsWritten = 9;
    copied.SkippedRows = {{RowSkip::NotInDictionary, 507},
                          {RowSkip::CodeNotAboveZero, 0},
                          {RowSkip::NullKey, 12},
                          {RowSkip::NotInDictionary, 508}};
    tests.push_back({copied, "2026-12-07,1001,17,Общий анализ крови,copied,9,4,"
                             "\"indicator code not above 0: 0; not in the patient dictionary: "
                             "507, 508; NULL key: 12\","});

    ExaminedAnalysis initials = Examined(1002, 17, "", AnalysisOutcome::Initials);
    initials.Initials = {true, false, true};
    tests.push_back({initials, "2026-12-07,1002,17,,initials,0,0,,"
                               "\"initials differ: surname, patronymic\""});

    ExaminedAnalysis failed =
        Examined(1003, 20, ToWin1251("Сахар, глюкоза"), AnalysisOutcome::Failed);
    failed.Message = "lock conflict on no wait transaction\n-deadlock\r\n"
                     "-concurrent transaction number is 77";
    tests.push_back({failed, "2026-12-07,1003,20,\"Сахар, глюкоза\",failed,0,0,,"
                             "lock conflict on no wait transaction; -deadlock; "
                             "-concurrent transaction number is 77"});

    // A server message that starts with a minus, and a type name that looks like a formula.
    ExaminedAnalysis formula = Examined(1004, 21, "=HYPERLINK(\"x\")", AnalysisOutcome::Failed);
    formula.Message = "-Table unknown";
    tests.push_back({formula, "2026-12-07,1004,21,\"'=HYPERLINK(\"\"x\"\")\",failed,0,0,,"
                              "'-Table unknown"});

    // Numbers stay numbers: a card below 0 is not taken for a formula.
    tests.push_back({Examined(-5, 0, "", AnalysisOutcome::BadCard),
                     "2026-12-07,-5,0,,bad-card,0,0,,\"the laboratory's card number is empty, 0 "
                     "or negative\""});
    tests.push_back({Examined(1006, 33, ToWin1251("ЭКГ"), AnalysisOutcome::TypeUnknown),
                     "2026-12-07,1006,33,ЭКГ,type-unknown,0,0,,\"the patient database has no "
                     "usable test type with this code: add it there, then copy the day "
                     "again\""});
    return tests;
}

TEST(AnalysisReportFile, HoldsTheHeaderAndOneLinePerTestAsWritten) {
    const TempDir dir;
    const std::string path = dir.File("report.csv");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<Written> tests = FewTests();
    {
        AnalysisReport report(fd, path);
        for (const Written& test : tests)
            report.Add(test.analysis);
        EXPECT_FALSE(report.Failed());
        EXPECT_EQ(report.Finish(), "");
    }
    // The report does not own fd: it is still open for its owner to close.
    EXPECT_EQ(::close(fd), 0);

    const std::vector<std::string> lines = CrlfLines(testsupport::ReadFile(path));
    ASSERT_EQ(lines.size(), tests.size() + 1);
    EXPECT_EQ(lines[0] + "\r\n", kAnalysisReportHeader);
    EXPECT_EQ(lines[0], "day,card,type code,type name,outcome,rows written,rows skipped,"
                        "skipped reasons,message");
    for (std::size_t i = 0; i < tests.size(); ++i)
        EXPECT_EQ(lines[i + 1], tests[i].line) << "test " << i;
}

TEST(AnalysisReportFile, ALongRunKeepsEveryLineInOrder) {
    // Many lines, each written as it is added, all in their order.
    const TempDir dir;
    const std::string path = dir.File("long.csv");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kTests = 5000;
    AnalysisReport report(fd, path, true);
    for (int i = 1; i <= kTests; ++i) {
        ExaminedAnalysis test =
            Examined(i, 17, ToWin1251("Общий анализ крови"), AnalysisOutcome::Copied);
        test.RowsWritten = i % 30;
        report.Add(test);
    }
    EXPECT_EQ(report.Finish(), "");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "an owned descriptor is closed by Finish";

    const std::vector<std::string> lines = CrlfLines(testsupport::ReadFile(path));
    ASSERT_EQ(lines.size(), kTests + 1u);
    for (int i = 1; i <= kTests; ++i)
        ASSERT_EQ(lines[i], "2026-12-07," + std::to_string(i) + ",17,Общий анализ крови,copied," +
                                std::to_string(i % 30) + ",0,,");
}

TEST(AnalysisReportFile, ASinkThatTakesNothingIsAWarningNotAnException) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "/dev/full: " << std::strerror(errno);
    AnalysisReport report(fd, "/dev/full", true);
    EXPECT_TRUE(report.Failed()) << "the header is written at once";
    for (const Written& test : FewTests())
        report.Add(test.analysis);
    const std::string warning =
        "report not written: /dev/full: No space left on device (0 of 6 tests in it)";
    EXPECT_EQ(report.Finish(), warning);
    EXPECT_EQ(report.Finish(), warning) << "asked again";
}

TEST(AnalysisReportFile, AFailureMidRunSaysHowManyTestsAreIn) {
    // A pipe whose reader goes away in the middle of a run: what it read before is in the
    // report, the rest is not, and the warning counts the tests whose lines it got.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    // Writing to a pipe without a reader raises SIGPIPE unless it is ignored, as a program
    // that writes its report to a pipe must.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    AnalysisReport report(ends[1], "pipe", true);
    const ExaminedAnalysis test =
        Examined(1, 17, ToWin1251("Общий анализ"), AnalysisOutcome::NoCard);
    for (int i = 0; i < 2000; ++i)
        report.Add(test);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    for (int i = 0; i < 1000; ++i)
        report.Add(test);
    const std::string warning = report.Finish();
    ::signal(SIGPIPE, previous);

    // Each line is written as its test is handed over: every line before the reader left is
    // in the pipe, and none is waiting in memory.
    const std::vector<std::string> lines = CrlfLines(received);
    ASSERT_EQ(lines.size(), 2001u);
    EXPECT_EQ(lines.back().find("<no CRLF>"), std::string::npos) << "whole lines are written";
    EXPECT_EQ(warning, "report not written: pipe: Broken pipe (2000 of 3000 tests in it)");
}

TEST(SkippedCounts, ListsTheOutcomesTheSummaryDoesNotCountItself) {
    OutcomeCounts none;
    EXPECT_EQ(SkippedCountsText(none), "");

    OutcomeCounts copiedOnly;
    // The disagreements are counted apart (DisagreementCountsText): they were not skipped.
    for (const AnalysisOutcome outcome :
         {AnalysisOutcome::Copied, AnalysisOutcome::LateResults, AnalysisOutcome::Failed,
          AnalysisOutcome::ValuesDiffer, AnalysisOutcome::NotInLaboratory})
        copiedOnly.Add(outcome);
    EXPECT_EQ(SkippedCountsText(copiedOnly), "");

    OutcomeCounts mixed = copiedOnly;
    const std::pair<AnalysisOutcome, int> added[] = {
        {AnalysisOutcome::NoResults, 4},   {AnalysisOutcome::NoCard, 3},
        {AnalysisOutcome::TypeUnknown, 2}, {AnalysisOutcome::Initials, 1},
        {AnalysisOutcome::Present, 2},     {AnalysisOutcome::LabTypeUnknown, 1},
    };
    for (const auto& [outcome, times] : added)
        for (int i = 0; i < times; ++i)
            mixed.Add(outcome);
    EXPECT_EQ(SkippedCountsText(mixed), "skipped: already there 2, no card 3, initials 1, type "
                                        "unknown 2, no results 4, laboratory type unknown 1");
}

} // namespace
