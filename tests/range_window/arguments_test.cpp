// RangeTransfer's command line as a table of cases, without a window.

#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = RangeArguments::Action;

// One command line without the program name, and what the parser must make of it. Cases that are
// not refused leave refusal empty, so the test also requires that no message comes with Run, Help
// or Version.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string refusal = ""; ///< the whole line for Refuse
};

// Builds the expected refusal with the argument as it should be shown, which can differ from what
// was typed: the escape byte in \x1b[2J is expected as ?, giving ?[2J.
std::string Unknown(const std::string& shown) {
    return "RangeTransfer: unknown argument '" + shown + "'; see 'RangeTransfer --help'\n";
}

// A Qt option that takes a value owns the next argument, so --help after -qwindowtitle is a window
// title and the program runs; -reverse takes none, so --help after it still asks for help. Names
// must match in full, and the form with an equals sign passes only for some options: -style=Fusion
// runs, -platform=offscreen is refused.
const ArgumentCase argumentCases[] = {
    {"NoneRunsAsAlways", {}, Action::Run},
    {"Help", {"--help"}, Action::Help},
    {"ShortHelp", {"-h"}, Action::Help},
    {"Version", {"--version"}, Action::Version},
    {"QtPlatform", {"-platform", "offscreen"}, Action::Run},
    {"QtPlatformTwoDashes", {"--platform", "offscreen"}, Action::Run},
    {"QtStyleWithEquals", {"-style=Fusion"}, Action::Run},
    {"QtFlags", {"-reverse", "--widgetcount"}, Action::Run},
    {"QtValueLooksLikeHelp", {"-qwindowtitle", "--help"}, Action::Run},
    {"HelpAfterQtOption", {"-reverse", "--help"}, Action::Help},
    {"HelpBeforeQtOption", {"--help", "-platform", "offscreen"}, Action::Help},
    {"QtStyleSheet", {"-stylesheet", "a.qss", "--style=Fusion"}, Action::Run},
    {"QtDebuggerWithEquals", {"-qmljsdebugger=port:1234"}, Action::Run},
    // One rule for --help among other arguments: a wrong one is refused in either order.
    {"UnknownAfterHelp", {"--help", "--bogus"}, Action::Refuse, Unknown("--bogus")},
    {"UnknownBeforeHelp", {"--bogus", "--help"}, Action::Refuse, Unknown("--bogus")},
    {"UnknownAfterVersion", {"--version", "now"}, Action::Refuse, Unknown("now")},
    {"OurOptionsTakeTwoDashes", {"-help"}, Action::Refuse, Unknown("-help")},
    {"AbbreviationIsNoOption", {"-plat", "xcb"}, Action::Refuse, Unknown("-plat")},
    {"AbbreviationWithoutValueIsNoOption", {"-platformt"}, Action::Refuse, Unknown("-platformt")},
    {"DebuggerOnlyWithEquals",
     {"-qmljsdebugger", "port:1"},
     Action::Refuse,
     Unknown("-qmljsdebugger")},
    {"EndOfOptionsIsNoArgumentOfOurs", {"--"}, Action::Refuse, Unknown("--")},
    {"EmptyArgument", {""}, Action::Refuse, Unknown("")},
    {"Unknown", {"--period"}, Action::Refuse, Unknown("--period")},
    {"PlainWord", {"2005-03-05"}, Action::Refuse, Unknown("2005-03-05")},
    {"UnknownBeforeVersion", {"-x", "--version"}, Action::Refuse, Unknown("-x")},
    {"QtOptionPrefixIsNotTheOption", {"-platformx", "a"}, Action::Refuse, Unknown("-platformx")},
    {"EqualsOnlyWhereQtTakesIt",
     {"-platform=offscreen"},
     Action::Refuse,
     Unknown("-platform=offscreen")},
    {"ControlCharactersNotEchoed", {"\x1b[2J"}, Action::Refuse, Unknown("?[2J")},
    {"QtOptionWithoutValue",
     {"-platform"},
     Action::Refuse,
     "RangeTransfer: option '-platform' needs a value; see 'RangeTransfer --help'\n"},
};

class RangeArgumentReading : public testing::TestWithParam<ArgumentCase> {};

TEST_P(RangeArgumentReading, ReadsTheCommandLine) {
    const ArgumentCase& c = GetParam();
    const RangeArguments parsed = ParseRangeArguments(c.arguments);
    EXPECT_EQ(parsed.Do, c.action);
    EXPECT_EQ(parsed.Refusal, c.refusal);
}

// The generator turns each case name into part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RangeArgumentReading, testing::ValuesIn(argumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeUsageText, NamesTheSettingsFileTheVariablesAndTheStatuses) {
    const std::string usage = RangeUsage("/opt/x/Reg.INI");
    // The path given to RangeUsage above must come back in the text. The status is searched with
    // its line break and indent, so 64 inside another line does not count.
    for (const char* part :
         {"Usage: RangeTransfer", "/opt/x/Reg.INI", "DBPath", "DBPath_lab", "ISC_USER",
          "ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE", "CREDENTIALS_DIRECTORY",
          "LABTRANSFER_FBCLIENT", "FIREBIRD_LOCK", "--version", "\n  64 "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    // There is no such manual page; the help names the options itself.
    EXPECT_EQ(usage.find("qt6options"), std::string::npos);
    EXPECT_NE(usage.find("-platform NAME"), std::string::npos);
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = usage.find('\n', start);
        // Line length is counted in bytes without the line break, 80 at most. The text has to end
        // with a line break: end + 1 then equals usage.size() and the loop stops.
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
        start = end + 1;
    }
}

} // namespace
