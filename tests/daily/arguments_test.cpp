// DailyTransfer's command line as a table of cases, without starting the program.

#include "daily/arguments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Action = DailyArguments::Action;
using std::chrono::year_month_day;

// One command line and what ParseDailyArguments must make of it. The defaults describe a plain
// run, so a row names only what differs. Fields are filled by position, which is why a refusal row
// has to spell out the empty directory and false before its text.
struct ArgumentCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // The words as the shell would split them, without the program's own name: "--state-directory
    // d" makes two elements, "--state-directory=d" one.
    std::vector<std::string> arguments;
    Action action;
    std::string stateDirectory = "";
    bool verbose = false;
    std::string refusal = ""; ///< the whole line for Refuse
};

// The rows fix these rules: the first of help and version decides, but a wrong argument is refused
// wherever it stands. The word after --state-directory is taken as its value even when it reads
// "--help". Neither abbreviations, nor "--", nor a value on a flag are accepted. Control
// characters are echoed as "?": in "\x1b]0;x\a" the first and the last character are replaced,
// which gives '?]0;x?'.
const ArgumentCase argumentCases[] = {
    {"NoneRunsAsAlways", {}, Action::Run},
    {"Help", {"--help"}, Action::Help},
    {"ShortHelp", {"-h"}, Action::Help},
    {"Version", {"--version"}, Action::Version},
    {"HelpAfterOptions", {"--verbose", "--help"}, Action::Help},
    {"HelpBeforeOptions", {"--help", "--verbose"}, Action::Help},
    {"FirstOfHelpAndVersionDecides", {"--version", "--help"}, Action::Version},
    {"StateDirectory", {"--state-directory", "/var/lib/x"}, Action::Run, "/var/lib/x"},
    {"StateDirectoryWithEquals", {"--state-directory=/var/lib/x"}, Action::Run, "/var/lib/x"},
    {"Verbose", {"--verbose"}, Action::Run, "", true},
    {"Both", {"--verbose", "--state-directory", "d"}, Action::Run, "d", true},
    {"DirectoryNamedLikeAnOption", {"--state-directory", "--help"}, Action::Run, "--help"},
    {"Unknown",
     {"-x"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '-x'; see 'DailyTransfer --help'\n"},
    {"UnknownBeforeHelp",
     {"now", "--help"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument 'now'; see 'DailyTransfer --help'\n"},
    // One rule for --help among other arguments: a wrong one is refused in either order.
    {"UnknownAfterHelp",
     {"--help", "--bogus"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--bogus'; see 'DailyTransfer --help'\n"},
    {"UnknownBeforeHelpLong",
     {"--bogus", "--help"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--bogus'; see 'DailyTransfer --help'\n"},
    {"UnknownAfterVersion",
     {"--version", "-x"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '-x'; see 'DailyTransfer --help'\n"},
    {"AbbreviationIsNoOption",
     {"--verb"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--verb'; see 'DailyTransfer --help'\n"},
    {"FlagTakesNoValue",
     {"--verbose=yes"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--verbose=yes'; see 'DailyTransfer --help'\n"},
    {"EndOfOptionsIsNoArgumentOfOurs",
     {"--"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--'; see 'DailyTransfer --help'\n"},
    {"OperandAfterEndOfOptions",
     {"--verbose", "--", "x"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '--'; see 'DailyTransfer --help'\n"},
    {"EmptyArgument",
     {""},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument ''; see 'DailyTransfer --help'\n"},
    {"ADashAlone",
     {"-"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '-'; see 'DailyTransfer --help'\n"},
    {"HelpInAClusterWithAnUnknownLetter",
     {"-hx"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '-hx'; see 'DailyTransfer --help'\n"},
    {"ControlCharactersNotEchoed",
     {"\x1b]0;x\a"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '?]0;x?'; see 'DailyTransfer --help'\n"},
    {"StateDirectoryWithoutValue",
     {"--state-directory"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: --state-directory needs a directory; see 'DailyTransfer --help'\n"},
    {"StateDirectoryEmpty",
     {"--state-directory="},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: --state-directory needs a directory; see 'DailyTransfer --help'\n"},
    {"StateDirectoryTwice",
     {"--state-directory", "a", "--state-directory=b"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: --state-directory given twice; see 'DailyTransfer --help'\n"},
    {"VerboseTwice",
     {"--verbose", "--verbose"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: --verbose given twice; see 'DailyTransfer --help'\n"},
    {"SingleDashLongOption",
     {"-verbose"},
     Action::Refuse,
     "",
     false,
     "DailyTransfer: unknown argument '-verbose'; see 'DailyTransfer --help'\n"},
};

// Adds nothing to its base; it ties the suite's name to ArgumentCase, and TEST_P and
// INSTANTIATE_TEST_SUITE_P find each other by that name.
class DailyArgumentReading : public testing::TestWithParam<ArgumentCase> {};

// All four fields are compared in each case, refusals included. StateDirectoryTwice therefore
// demands an empty directory although "a" was read before the second one was refused, and
// VerboseTwice demands false.
TEST_P(DailyArgumentReading, ReadsTheCommandLine) {
    const ArgumentCase& c = GetParam();
    const DailyArguments parsed = ParseDailyArguments(c.arguments);
    // EXPECT goes on after a mismatch, so one run shows every field that is wrong.
    EXPECT_EQ(parsed.Do, c.action);
    EXPECT_EQ(parsed.StateDirectory, c.stateDirectory);
    EXPECT_EQ(parsed.Verbose, c.verbose);
    EXPECT_EQ(parsed.Refusal, c.refusal);
}

// Without the name function the cases would be numbered, and a failure of "Unknown" would be
// reported as case 12. A new row in the table is picked up here by itself.
INSTANTIATE_TEST_SUITE_P(Cases, DailyArgumentReading, testing::ValuesIn(argumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the period copy ----------------------------------------------------------------------

struct PeriodCase {
    // Follows the naming rule of ArgumentCase::name, as it also ends up in a test name.
    const char* name;
    std::vector<std::string> arguments;
    // Both days belong to the period, so a single day is written with the same date twice, as in
    // OneDay.
    year_month_day firstDay, lastDay;
    bool matchPatronymic = false;
    bool verbose = false;
    bool verify = false;
};

// The year object in front is what makes the slashes build a date instead of dividing integers.
// The result is not checked for being a real day, so the rows have to name days that exist.
constexpr year_month_day Day(int y, unsigned m, unsigned d) {
    return std::chrono::year{y} / m / d;
}

// The options may come in any order and in both spellings of a value. TheLongestPeriod sits on the
// limit of 3660 days, counted with both ends: 2016-01-01 to 2026-01-01 is ten years of 365 days
// plus the leap days of 2016, 2020 and 2024, that is 3653; six more days reach 2026-01-07 at 3659,
// and the first day itself makes 3660.
const PeriodCase periodCases[] = {
    {"Period", {"--from", "2026-01-01", "--to", "2026-01-31"}, Day(2026, 1, 1), Day(2026, 1, 31)},
    {"WithEquals", {"--to=2026-01-31", "--from=2026-01-01"}, Day(2026, 1, 1), Day(2026, 1, 31)},
    {"OneDay", {"--from", "2024-02-29", "--to", "2024-02-29"}, Day(2024, 2, 29), Day(2024, 2, 29)},
    {"MatchPatronymic",
     {"--match-patronymic", "--from", "2026-03-01", "--to", "2026-03-02"},
     Day(2026, 3, 1),
     Day(2026, 3, 2),
     true},
    {"Verbose",
     {"--from", "2026-03-01", "--verbose", "--to", "2026-03-02"},
     Day(2026, 3, 1),
     Day(2026, 3, 2),
     false,
     true},
    {"TheFirstDaysTheServerHolds",
     {"--from", "0001-01-01", "--to", "0001-01-02"},
     Day(1, 1, 1),
     Day(1, 1, 2)},
    {"TheLastDaysTheServerHolds",
     {"--from", "9999-12-30", "--to", "9999-12-31"},
     Day(9999, 12, 30),
     Day(9999, 12, 31)},
    {"TheLongestPeriod",
     {"--from", "2016-01-01", "--to", "2026-01-07"},
     Day(2016, 1, 1),
     Day(2026, 1, 7)},
    {"Verify",
     {"--verify", "--from", "2026-03-01", "--to", "2026-03-02", "--card", "7", "--verbose"},
     Day(2026, 3, 1),
     Day(2026, 3, 2),
     false,
     true,
     true},
};

class DailyPeriodReading : public testing::TestWithParam<PeriodCase> {};

TEST_P(DailyPeriodReading, TakesThePeriod) {
    const PeriodCase& c = GetParam();
    const DailyArguments parsed = ParseDailyArguments(c.arguments);
    // A refused line ends the case here and prints the refusal, which tells more than the empty
    // days the next checks would report.
    ASSERT_EQ(parsed.Do, Action::Run) << parsed.Refusal;
    // The expected day is wrapped in an optional, so a day left unset fails the comparison instead
    // of being dereferenced.
    EXPECT_EQ(parsed.FirstDay, std::optional(c.firstDay));
    EXPECT_EQ(parsed.LastDay, std::optional(c.lastDay));
    EXPECT_EQ(parsed.MatchPatronymic, c.matchPatronymic);
    EXPECT_EQ(parsed.Verbose, c.verbose);
    EXPECT_EQ(parsed.Verify, c.verify);
    // No row names a state directory, since a period refuses one; see StateDirectoryWithPeriod
    // below.
    EXPECT_EQ(parsed.StateDirectory, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DailyPeriodReading, testing::ValuesIn(periodCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST under the fixture's name takes no parameter. It is reported as DailyPeriodReading,
// while the table's cases carry the prefix "Cases/", so the two do not clash.
TEST(DailyPeriodReading, ADailyRunHasNoPeriod) {
    const DailyArguments parsed = ParseDailyArguments({"--state-directory", "d"});
    // Without --from and --to the days must stay unset rather than get some default date, so that
    // a daily run can be told from a period copy.
    EXPECT_EQ(parsed.FirstDay, std::nullopt);
    EXPECT_EQ(parsed.LastDay, std::nullopt);
    EXPECT_FALSE(parsed.MatchPatronymic);
}

// A line that must be refused. The row holds only the part of the message that varies;
// DailyRefusal puts the program's name before it and the usage hint after it.
struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string refused; ///< what the line says between "DailyTransfer: " and the usage hint
};

// Several rows break two rules at once and so fix which message wins. "--verify --to 2026-03-01"
// complains of the missing --from, not of --verify lacking a period; "--check --verify" names the
// clash, not the missing period; a state directory beside --verify and a full period gets the
// wording for --verify. PeriodTooLong ends one day after TheLongestPeriod, at 3661 days. The rows
// about a card's value carry --dry-run, as --card without a companion is refused for that reason
// instead.
const RefusedCase refusedCases[] = {
    {"NoSuchDay",
     {"--from", "2026-02-30", "--to", "2026-03-01"},
     "--from needs a day (YYYY-MM-DD), not '2026-02-30'"},
    {"NoSuchMonth",
     {"--from", "2026-01-01", "--to", "2026-13-01"},
     "--to needs a day (YYYY-MM-DD), not '2026-13-01'"},
    {"TwoDigitYear",
     {"--from", "26-01-01", "--to", "2026-01-02"},
     "--from needs a day (YYYY-MM-DD), not '26-01-01'"},
    {"NotLeapYear",
     {"--from=2025-02-29", "--to=2025-03-01"},
     "--from needs a day (YYYY-MM-DD), not '2025-02-29'"},
    {"YearZero",
     {"--from", "0000-01-01", "--to", "0000-01-02"},
     "--from 0000-01-01 is not a day the database server can hold (0001-01-01 to 9999-12-31)"},
    {"YearZeroLast",
     {"--from", "2026-01-01", "--to", "0000-12-31"},
     "--to 0000-12-31 is not a day the database server can hold (0001-01-01 to 9999-12-31)"},
    {"EmptyDay", {"--from", "", "--to", "2026-01-02"}, "--from needs a day (YYYY-MM-DD), not ''"},
    {"EmptyDayWithEquals", {"--from=2026-01-01", "--to="}, "--to needs a day (YYYY-MM-DD), not ''"},
    {"DayWithTime",
     {"--from", "2026-01-01T00:00", "--to", "2026-01-02"},
     "--from needs a day (YYYY-MM-DD), not '2026-01-01T00:00'"},
    {"DayMissing", {"--to", "2026-01-02", "--from"}, "--from needs a day (YYYY-MM-DD)"},
    {"FromAfterTo",
     {"--from", "2026-03-02", "--to", "2026-03-01"},
     "--from 2026-03-02 is after --to 2026-03-01"},
    {"PeriodTooLong",
     {"--from", "2016-01-01", "--to", "2026-01-08"},
     "the period 2016-01-01 to 2026-01-08 is longer than 3660 days"},
    {"FromWithoutTo", {"--from", "2026-03-01"}, "--from needs --to"},
    {"ToWithoutFrom", {"--to", "2026-03-01"}, "--to needs --from"},
    {"MatchPatronymicWithoutPeriod",
     {"--match-patronymic"},
     "--match-patronymic needs a period (--from and --to)"},
    {"FromTwice",
     {"--from", "2026-03-01", "--to", "2026-03-02", "--from=2026-03-01"},
     "--from given twice"},
    {"ToTwice",
     {"--to", "2026-03-02", "--from", "2026-03-01", "--to", "2026-03-02"},
     "--to given twice"},
    {"MatchPatronymicTwice",
     {"--match-patronymic", "--from", "2026-03-01", "--to", "2026-03-02", "--match-patronymic"},
     "--match-patronymic given twice"},
    {"StateDirectoryWithPeriod",
     {"--state-directory", "/var/lib/labtransfer", "--from", "2026-03-01", "--to", "2026-03-02"},
     "--state-directory does not go with a period: a period copy reads and writes no state"},
    {"ControlCharactersOfADayNotEchoed",
     {"--from", "\x1b[2J", "--to", "2026-03-02"},
     "--from needs a day (YYYY-MM-DD), not '?[2J'"},
    // The rule for --help holds for the period's rules too, in either order.
    {"HelpBesideAWrongDay",
     {"--help", "--from", "2026-02-30", "--to", "2026-03-01"},
     "--from needs a day (YYYY-MM-DD), not '2026-02-30'"},
    {"HelpBesideAHalfPeriod", {"--from", "2026-03-01", "--help"}, "--from needs --to"},
    {"VersionBesideAHalfPeriod", {"--version", "--to", "2026-03-01"}, "--to needs --from"},
    {"CardNotANumber",
     {"--dry-run", "--card", "10a"},
     "--card needs a card number from 1 to 2147483647, not '10a'"},
    {"CardZero",
     {"--dry-run", "--card=0"},
     "--card needs a card number from 1 to 2147483647, not '0'"},
    {"CardNegative",
     {"--dry-run", "--card=-5"},
     "--card needs a card number from 1 to 2147483647, not '-5'"},
    {"CardOverTwoToThe31",
     {"--dry-run", "--card", "2147483648"},
     "--card needs a card number from 1 to 2147483647, not '2147483648'"},
    {"CardWithSign",
     {"--dry-run", "--card", "+5"},
     "--card needs a card number from 1 to 2147483647, not '+5'"},
    {"CardMissing", {"--dry-run", "--card"}, "--card needs a card number"},
    {"CardWithoutDryRunOrReport",
     {"--card", "10"},
     "--card needs --dry-run, --verify or --report: it limits what they tell, not the copy"},
    {"ReportMissing", {"--report"}, "--report needs a file (- for standard output)"},
    {"ReportEmpty", {"--report="}, "--report needs a file (- for standard output)"},
    {"DryRunTwice", {"--dry-run", "--dry-run"}, "--dry-run given twice"},
    {"VerifyWithoutPeriod", {"--verify"}, "--verify needs a period (--from and --to)"},
    {"VerifyWithHalfAPeriod", {"--verify", "--to", "2026-03-01"}, "--to needs --from"},
    {"VerifyWithDryRun",
     {"--verify", "--dry-run", "--from", "2026-03-01", "--to", "2026-03-01"},
     "--dry-run does not go with --verify, which writes nothing anyway"},
    {"VerifyWithCheck",
     {"--check", "--verify"},
     "--verify does not go with --check, which copies nothing"},
    {"VerifyWithStateDirectory",
     {"--verify", "--state-directory", "d", "--from", "2026-03-01", "--to", "2026-03-01"},
     "--state-directory does not go with --verify, which reads and writes no state"},
};

// Covers the fields the tables above do not compare. 2147483647 is the highest card accepted;
// CardOverTwoToThe31 refuses the next number. As a value of --report a "-" is taken, though as an
// argument of its own it is refused, see ADashAlone.
TEST(DailyReportReading, TakesTheReportTheDryRunAndTheCard) {
    const DailyArguments parsed =
        ParseDailyArguments({"--dry-run", "--card", "2147483647", "--report=-", "--from",
                             "2026-03-01", "--to", "2026-03-02"});
    ASSERT_EQ(parsed.Do, Action::Run) << parsed.Refusal;
    EXPECT_TRUE(parsed.DryRun);
    EXPECT_EQ(parsed.Card, std::optional(2147483647));
    EXPECT_EQ(parsed.Report, "-");
    // Neither a period nor --dry-run is given: --report alone is enough to allow --card, and
    // DryRun must stay false.
    const DailyArguments report = ParseDailyArguments({"--report", "/tmp/r.csv", "--card", "7"});
    ASSERT_EQ(report.Do, Action::Run) << report.Refusal;
    EXPECT_FALSE(report.DryRun);
    EXPECT_EQ(report.Card, std::optional(7));
    EXPECT_EQ(report.Report, "/tmp/r.csv");
}

// Ties the suite's name to RefusedCase, as DailyArgumentReading does for ArgumentCase.
class DailyRefusal : public testing::TestWithParam<RefusedCase> {};

// Compares the whole line, so the prefix, the hint and the closing newline are fixed along with
// the reason.
TEST_P(DailyRefusal, NamesTheArgumentInOneLine) {
    const RefusedCase& c = GetParam();
    const DailyArguments parsed = ParseDailyArguments(c.arguments);
    EXPECT_EQ(parsed.Do, Action::Refuse);
    EXPECT_EQ(parsed.Refusal, "DailyTransfer: " + c.refused + "; see 'DailyTransfer --help'\n");
    // The days must be unset even where both could be read. In FromAfterTo 2026-03-02 and
    // 2026-03-01 are real days, and it is only their order that is refused; neither may reach the
    // caller.
    EXPECT_EQ(parsed.FirstDay, std::nullopt);
    EXPECT_EQ(parsed.LastDay, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, DailyRefusal, testing::ValuesIn(refusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Searches for single parts instead of comparing the whole text, so the wording around them can
// change freely. An option, variable or status that users rely on belongs in this list.
TEST(DailyUsageText, NamesTheSettingsFileTheVariablesAndTheStatuses) {
    const std::string usage = DailyUsage("/opt/x/Reg.INI");
    // The newline and two blanks around 64 and 65 tie the numbers to the start of a line in the
    // status list; the same digits elsewhere in the text do not count.
    for (const char* part : {"Usage: DailyTransfer",
                             "/opt/x/Reg.INI",
                             "DBPath",
                             "DBPath_lab",
                             "CatchUpDays",
                             "ISC_USER",
                             "ISC_PASSWORD",
                             "LABTRANSFER_PASSWORD_FILE",
                             "CREDENTIALS_DIRECTORY",
                             "STATE_DIRECTORY",
                             "LABTRANSFER_FBCLIENT",
                             "FIREBIRD_LOCK",
                             "JOURNAL_STREAM",
                             "--state-directory",
                             "--verbose",
                             "--version",
                             "--from YYYY-MM-DD",
                             "--to YYYY-MM-DD",
                             "--match-patronymic",
                             "LookBackDays",
                             "--verify",
                             "values-differ",
                             "not-in-laboratory",
                             "\n  64 ",
                             "\n  65 "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = usage.find('\n', start);
        // The newline at end is not counted, so a line of exactly 80 bytes passes: start 0 and end
        // 80 give 80. The message prints the line that is too long.
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
        start = end + 1;
    }
}

// Needs real files, because the link has to exist for DailyUsage to follow it. The process number
// in the directory's name keeps test processes running side by side out of each other's files.
TEST(DailyUsageText, NamesTheFileALinkedSettingsFileLeadsTo) {
    // As the package has it: Reg.INI beside the program, a link to the file in /etc.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("labtransfer-usage-" + std::to_string(getpid()));
    // Creates dir itself along with etc, so both the target and the link have a place.
    std::filesystem::create_directories(dir / "etc");
    // The stream is a temporary and closes at the end of this statement, so the file is written
    // before it is linked and read about.
    std::ofstream(dir / "etc" / "Reg.INI") << "[options]\n";
    // The target comes first and the link second; swapped, the call would fail because Reg.INI in
    // etc exists already.
    std::filesystem::create_symlink(dir / "etc" / "Reg.INI", dir / "Reg.INI");
    const std::string usage = DailyUsage((dir / "Reg.INI").string());
    // Removing the directory before the checks leaves nothing behind when one of them fails. The
    // text is already held in usage, and the paths below are only put together, not opened.
    std::filesystem::remove_all(dir);
    // The file named first is the one read; the link is named after it.
    EXPECT_NE(usage.find("  here " + (dir / "etc" / "Reg.INI").string() +
                         "\n  (read through the link " + (dir / "Reg.INI").string() + ")\n"),
              std::string::npos)
        << usage;
    // The counterpart: a path that is no link must not bring up the remark about one.
    EXPECT_EQ(DailyUsage("/opt/x/Reg.INI").find("read through the link"), std::string::npos);
}

} // namespace
