#include "arguments.h"

#include "platform/command_line.h"
#include "transfer/program_help.h"

#include <array>
#include <optional>

namespace {

enum Code { kHelp = 1, kVersion, kQtOption };

using platform::KnownOption;
using platform::OptionValue;

// Our own options, then Qt's documented standard options (QGuiApplication, QApplication and
// the X11 platform's). Qt accepts each of its own with one "-" or two; a value follows as the
// next argument, and "style", "stylesheet" and "qmljsdebugger" also take it after "=". The
// table only decides what to refuse before a display is opened: Qt itself applies them, and
// whatever it leaves unused is refused afterwards (RangeRefusal).
constexpr std::array<KnownOption, 24> kOptions = {{
    {"help", 'h', OptionValue::None, false, kHelp},
    {"version", 0, OptionValue::None, false, kVersion},
    {"platform", 0, OptionValue::Next, true, kQtOption},
    {"platformpluginpath", 0, OptionValue::Next, true, kQtOption},
    {"platformtheme", 0, OptionValue::Next, true, kQtOption},
    {"plugin", 0, OptionValue::Next, true, kQtOption},
    {"qwindowgeometry", 0, OptionValue::Next, true, kQtOption},
    {"qwindowicon", 0, OptionValue::Next, true, kQtOption},
    {"qwindowtitle", 0, OptionValue::Next, true, kQtOption},
    {"session", 0, OptionValue::Next, true, kQtOption},
    {"style", 0, OptionValue::NextOrEquals, true, kQtOption},
    {"stylesheet", 0, OptionValue::NextOrEquals, true, kQtOption},
    {"qmljsdebugger", 0, OptionValue::Equals, true, kQtOption},
    {"display", 0, OptionValue::Next, true, kQtOption},
    {"geometry", 0, OptionValue::Next, true, kQtOption},
    {"title", 0, OptionValue::Next, true, kQtOption},
    {"icon", 0, OptionValue::Next, true, kQtOption},
    {"name", 0, OptionValue::Next, true, kQtOption},
    {"visual", 0, OptionValue::Next, true, kQtOption},
    {"reverse", 0, OptionValue::None, true, kQtOption},
    {"widgetcount", 0, OptionValue::None, true, kQtOption},
    {"nograb", 0, OptionValue::None, true, kQtOption},
    {"dograb", 0, OptionValue::None, true, kQtOption},
    {"sync", 0, OptionValue::None, true, kQtOption},
}};

RangeArguments Refused(const std::string& what) {
    RangeArguments refused;
    refused.Do = RangeArguments::Action::Refuse;
    refused.Refusal = "RangeTransfer: " + what + "; see 'RangeTransfer --help'\n";
    return refused;
}

} // namespace

std::string RangeRefusal(const std::string& argument) {
    return Refused("unknown argument '" + platform::PrintableArgument(argument) + "'").Refusal;
}

RangeArguments ParseRangeArguments(const std::vector<std::string>& arguments) {
    using Kind = platform::OptionFound::Kind;
    std::optional<RangeArguments::Action> answer;
    platform::OptionReader reader(arguments, kOptions);
    for (platform::OptionFound found = reader.Next(); found.What != Kind::End;
         found = reader.Next()) {
        if (found.What == Kind::Unknown)
            return Refused("unknown argument '" + platform::PrintableArgument(found.Given) + "'");
        if (found.What == Kind::MissingValue)
            return Refused("option '" + platform::PrintableArgument(found.Given) +
                           "' needs a value");
        if (found.Code != kQtOption && !answer)
            answer = found.Code == kHelp ? RangeArguments::Action::Help
                                         : RangeArguments::Action::Version;
    }
    RangeArguments parsed;
    if (answer)
        parsed.Do = *answer;
    return parsed;
}

std::string RangeVersion() {
    return std::string("RangeTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

std::string RangeUsage(const std::string& settingsFile) {
    return R"(Usage: RangeTransfer [Qt options]
       RangeTransfer --help | --version

Opens a window in which an operator picks a first and a last day and copies
the laboratory test results of that period into the patient-records database.
A test that the patient database already holds for the card, test type and day
is not copied again. The window connects both databases when it opens; when a
database is reached through a server and no password is set, it asks for one.

Options:
  -h, --help     print this help and end
  --version      print the version and end
  Qt's standard options, with one dash or two: -platform NAME (xcb, wayland,
  offscreen), -display HOST:SCREEN, -style NAME, -stylesheet FILE, -reverse,
  -geometry WxH+X+Y, -qwindowtitle TITLE and the others of QApplication and
  QGuiApplication (Qt's documentation lists them)
  A wrong argument is refused (status 64) wherever it stands, also beside
  --help or --version; these answer only when every argument is right.

)" + SettingsHelp(HelpProgram::RangeTransfer, settingsFile) +
           "\n" + EnvironmentHelp(HelpProgram::RangeTransfer) + R"(
Exit status:
  0   the window was closed, or the operator gave up at the connection failure
  1   the window could not be created, or a server stopped answering for longer
      than ServerTimeout (the report stays in its own box where a display
      answers); the error report says why
  64  wrong arguments; nothing was read or opened
)";
}
