/*
 * Turns the argument list into one of four actions and builds the texts that go with them. One
 * table, kOptions, feeds both the parser and the help. ParseRangeArguments walks the arguments
 * through an OptionReader and either leaves at the first wrong one with a refusal or reaches the
 * end and reports the answer it noted on the way. Nothing is printed or applied here: the
 * functions return values for the caller to act on.
 */
#include "arguments.h"

#include "platform/command_line.h"
#include "transfer/program_help.h"

#include <array>
#include <optional>

namespace {

// Qt's options share one code because the parser needs only to tell them from the two that ask for
// an answer.
enum Code { kHelp = 1, kVersion, kQtOption };

using platform::OptionValue;

// Our own options, then Qt's documented standard options (QGuiApplication, QApplication and
// the X11 platform's). Qt accepts each of its own with one "-" or two; a value follows as the
// next argument, and "style", "stylesheet" and "qmljsdebugger" also take it after "=". The
// table only decides what to refuse before a display is opened: Qt itself applies them, and
// whatever it leaves unused is refused afterwards (RangeRefusal). Qt's options have no help
// line: --help and the manual page describe them together, and Qt's documentation each.
constexpr auto kOptions = std::to_array<OptionHelp>({
    HelpOption(kHelp),
    VersionOption(kVersion),
    {.Option = {"platform", 0, OptionValue::Next, true, kQtOption},
     .Completes = ValueCompletion::Words,
     .Words = "xcb wayland offscreen minimal vnc eglfs linuxfb"},
    {.Option = {"platformpluginpath", 0, OptionValue::Next, true, kQtOption},
     .Completes = ValueCompletion::Directory},
    {.Option = {"platformtheme", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"plugin", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"qwindowgeometry", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"qwindowicon", 0, OptionValue::Next, true, kQtOption},
     .Completes = ValueCompletion::File},
    {.Option = {"qwindowtitle", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"session", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"style", 0, OptionValue::NextOrEquals, true, kQtOption},
     .Completes = ValueCompletion::Words,
     .Words = "Fusion Windows"},
    {.Option = {"stylesheet", 0, OptionValue::NextOrEquals, true, kQtOption},
     .Completes = ValueCompletion::File},
    {.Option = {"qmljsdebugger", 0, OptionValue::Equals, true, kQtOption}},
    {.Option = {"display", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"geometry", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"title", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"icon", 0, OptionValue::Next, true, kQtOption}, .Completes = ValueCompletion::File},
    {.Option = {"name", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"visual", 0, OptionValue::Next, true, kQtOption}},
    {.Option = {"reverse", 0, OptionValue::None, true, kQtOption}},
    {.Option = {"widgetcount", 0, OptionValue::None, true, kQtOption}},
    {.Option = {"nograb", 0, OptionValue::None, true, kQtOption}},
    {.Option = {"dograb", 0, OptionValue::None, true, kQtOption}},
    {.Option = {"sync", 0, OptionValue::None, true, kQtOption}},
});
// Derived from kOptions at compile time, so an option added there reaches the reader without a
// second list.
constexpr auto kKnownOptions = KnownOptions(kOptions);

// Each entry gives a status and its meaning twice, the second time with names marked by asterisks;
// a changed meaning has to be edited in both.
constexpr ExitStatusHelp kExitStatuses[] = {
    {0, "the window was closed, or the operator gave up at the connection failure",
     "The window was closed, or the operator gave up at the connection failure."},
    {1,
     "the window could not be created, or a server stopped answering for longer than "
     "ServerTimeout (the report stays in its own box where a display answers); the error "
     "report says why",
     "The window could not be created (no display answers, the client library is missing), "
     "or a call to a server waited longer than *ServerTimeout* (the server stopped answering, "
     "during a copy or at start); the error "
     "report says why. After a *ServerTimeout* the window ends at once; where a display "
     "answers, the report stays on screen in its own \"Application Error\" box, shown by a "
     "second *RangeTransfer* process that ends when the box is closed, and it is written to "
     "standard error all the same."},
    {64, "wrong arguments; nothing was read or opened",
     "Wrong arguments; nothing was read or opened."},
};

// Takes the complaint alone, without a full stop or newline: "option '-style' needs a value"
// becomes "RangeTransfer: option '-style' needs a value; see 'RangeTransfer --help'" and a line
// break.
RangeArguments Refused(const std::string& what) {
    RangeArguments refused;
    refused.Do = RangeArguments::Action::Refuse;
    refused.Refusal = "RangeTransfer: " + what + "; see 'RangeTransfer --help'\n";
    return refused;
}

} // namespace

// Goes through Refused so that an argument left over by Qt is reported in the same words as one
// the parser rejects.
std::string RangeRefusal(const std::string& argument) {
    return Refused("unknown argument '" + platform::PrintableArgument(argument) + "'").Refusal;
}

RangeArguments ParseRangeArguments(const std::vector<std::string>& arguments) {
    using Kind = platform::OptionFound::Kind;
    // Held back until the loop is done, since a wrong argument after --help must still win: for
    // --help --bogus the first round notes Help and the second returns the refusal.
    std::optional<RangeArguments::Action> answer;
    platform::OptionReader reader(arguments, kKnownOptions);
    for (platform::OptionFound found = reader.Next(); found.What != Kind::End;
         found = reader.Next()) {
        if (found.What == Kind::Unknown)
            return Refused("unknown argument '" + platform::PrintableArgument(found.Given) + "'");
        if (found.What == Kind::MissingValue)
            return Refused("option '" + platform::PrintableArgument(found.Given) +
                           "' needs a value");
        // The first answer stays, so --version --help gives Version. Any code of our own other
        // than kHelp counts as Version here, so a third such option would need a case of its own.
        if (found.Code != kQtOption && !answer)
            answer = found.Code == kHelp ? RangeArguments::Action::Help
                                         : RangeArguments::Action::Version;
    }
    // Starts as Run with an empty Refusal, which is what no arguments, or Qt's options alone, come
    // to.
    RangeArguments parsed;
    if (answer)
        parsed.Do = *answer;
    return parsed;
}

std::string RangeVersion() {
    return std::string("RangeTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

std::span<const OptionHelp> RangeOptions() {
    return kOptions;
}

std::span<const ExitStatusHelp> RangeExitStatuses() {
    return kExitStatuses;
}

std::string RangeUsage(const std::string& settingsFile) {
    // The raw strings print as they stand, line breaks and leading spaces included, so their lines
    // must not be indented to match the code. The paragraph on Qt's options is written by hand: a
    // change to those entries in kOptions does not reach it.
    return R"(Usage: RangeTransfer [Qt options]
       RangeTransfer --help | --version

Opens a window in which an operator picks a first and a last day and copies
the laboratory test results of that period into the patient-records database.
A test that the patient database already holds for the card, test type and day
is not copied again. The window connects both databases when it opens; when a
database is reached through a server and no password is set, it asks for one.

Options:
)" + OptionsHelp(kOptions) +
           R"(  Qt's standard options, with one dash or two: -platform NAME (xcb, wayland,
  offscreen), -display HOST:SCREEN, -style NAME, -stylesheet FILE, -reverse,
  -geometry WxH+X+Y, -qwindowtitle TITLE and the others of QApplication and
  QGuiApplication (Qt's documentation lists them)
  A wrong argument is refused (status 64) wherever it stands, also beside
  --help or --version; these answer only when every argument is right.

)" + SettingsHelp(HelpProgram::RangeTransfer, settingsFile) +
           "\n" + EnvironmentHelp(HelpProgram::RangeTransfer) + "\nExit status:\n" +
           ExitStatusesHelp(kExitStatuses);
}
