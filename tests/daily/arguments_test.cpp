// DailyTransfer's command line as a table of cases, without starting the program.

#include "daily/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = DailyArguments::Action;

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string stateDirectory = "";
    bool verbose = false;
    std::string refusal = ""; ///< the whole line for Refuse
};

const ArgumentCase argumentCases[] = {
    {"NoneRunsAsAlways", {}, Action::Run},
    {"Help", {"--help"}, Action::Help},
    {"ShortHelp", {"-h"}, Action::Help},
    {"Version", {"--version"}, Action::Version},
    {"HelpAfterOptions", {"--verbose", "--help"}, Action::Help},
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

class DailyArgumentReading : public testing::TestWithParam<ArgumentCase> {};

TEST_P(DailyArgumentReading, ReadsTheCommandLine) {
    const ArgumentCase& c = GetParam();
    const DailyArguments parsed = ParseDailyArguments(c.arguments);
    EXPECT_EQ(parsed.Do, c.action);
    EXPECT_EQ(parsed.StateDirectory, c.stateDirectory);
    EXPECT_EQ(parsed.Verbose, c.verbose);
    EXPECT_EQ(parsed.Refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Cases, DailyArgumentReading, testing::ValuesIn(argumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DailyUsageText, NamesTheSettingsFileTheVariablesAndTheStatuses) {
    const std::string usage = DailyUsage("/opt/x/Reg.INI");
    for (const char* part :
         {"Usage: DailyTransfer", "/opt/x/Reg.INI", "DBPath", "DBPath_lab", "CatchUpDays",
          "ISC_USER", "ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE", "CREDENTIALS_DIRECTORY",
          "STATE_DIRECTORY", "LABTRANSFER_FBCLIENT", "FIREBIRD_LOCK", "JOURNAL_STREAM",
          "--state-directory", "--verbose", "--version", "\n  64 "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = usage.find('\n', start);
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
        start = end + 1;
    }
}

} // namespace
