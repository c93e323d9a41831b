#include "arguments.h"

#include "ibx/client.h"
#include "platform/command_line.h"

#include <array>
#include <string_view>

namespace {

struct QtOption {
    std::string_view name; ///< without the leading "-"
    bool takesValue;
};

// Qt's documented standard options (QGuiApplication, QApplication and the X11 platform's).
// Qt accepts each with one "-" or two; a value follows as the next argument, and "style",
// "stylesheet" and "qmljsdebugger" also take it after "=". The table only decides what to
// refuse before a display is opened: Qt itself applies them, and whatever it leaves unused
// is refused afterwards (RangeRefusal).
constexpr std::array kQtOptions = {
    QtOption{"platform", true},
    QtOption{"platformpluginpath", true},
    QtOption{"platformtheme", true},
    QtOption{"plugin", true},
    QtOption{"qwindowgeometry", true},
    QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true},
    QtOption{"session", true},
    QtOption{"style", true},
    QtOption{"stylesheet", true},
    QtOption{"display", true},
    QtOption{"geometry", true},
    QtOption{"title", true},
    QtOption{"icon", true},
    QtOption{"name", true},
    QtOption{"visual", true},
    QtOption{"reverse", false},
    QtOption{"widgetcount", false},
    QtOption{"nograb", false},
    QtOption{"dograb", false},
    QtOption{"sync", false},
};
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"style", "stylesheet",
                                                                  "qmljsdebugger"};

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
    RangeArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            parsed.Do = RangeArguments::Action::Help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.Do = RangeArguments::Action::Version;
            return parsed;
        }
        std::string_view name(argument);
        if (name.starts_with("--"))
            name.remove_prefix(2);
        else if (name.starts_with("-"))
            name.remove_prefix(1);
        else
            return Refused("unknown argument '" + platform::PrintableArgument(argument) + "'");
        bool known = false;
        for (std::string_view withEquals : kQtOptionsWithEquals)
            if (name.size() > withEquals.size() && name.starts_with(withEquals) &&
                name[withEquals.size()] == '=')
                known = true;
        for (const QtOption& option : kQtOptions) {
            if (known || name != option.name)
                continue;
            known = true;
            if (option.takesValue && ++i == arguments.size())
                return Refused("option '" + platform::PrintableArgument(argument) +
                               "' needs a value");
        }
        if (!known)
            return Refused("unknown argument '" + platform::PrintableArgument(argument) + "'");
    }
    return parsed;
}

std::string RangeVersion() {
    return std::string("RangeTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

std::string RangeUsage(const std::string& settingsFile) {
    std::string usage = R"(Usage: RangeTransfer [Qt options]
       RangeTransfer --help | --version

Opens a window in which an operator picks a first and a last day and copies
the laboratory test results of that period into the patient-records database.
A test that the patient database already holds for the card, test type and day
is not copied again. The window connects both databases when it opens; when a
database is reached through a server and no password is set, it asks for one.

Options:
  -h, --help     print this help and end
  --version      print the version and end
  Qt's standard options, such as -platform NAME, -style NAME, -reverse,
  -display HOST:SCREEN (see qt6options(7))

Settings file:
  Reg.INI in the directory that holds the program (symbolic links resolved),
  here @SETTINGS@
  Section [options]:
    DBPath           the patient database: a file, or host[/port]:path
    DBPath_lab       the laboratory database, likewise
    CopyLateResults  yes: also copy the results added to a test already
                     copied (default no)
    ConnectTimeout   seconds a connect may take (default 30)
    ServerTimeout    seconds a server request may go unanswered (default 120)
    LockTimeout      seconds to wait for another run's copy (default 60)

Environment:
  ISC_USER                   user name of both connections (default sysdba)
  LABTRANSFER_PASSWORD_FILE  a file whose first line is the password, taken
                             literally
  CREDENTIALS_DIRECTORY      the first line of its file "password" is the
                             password
  ISC_PASSWORD               the password, when neither file gives one
  LABTRANSFER_FBCLIENT       the Firebird client library to load (default
                             @CLIENT@)
  FIREBIRD_LOCK              the embedded engine's lock folder (default
                             /tmp/firebird); every process that opens a
                             database file must see the same one

Exit status:
  0   the window was closed, or the operator gave up at the connection failure
  1   the window could not be created; the error report says why
  64  wrong arguments; nothing was read or opened
)";
    platform::ReplaceMark(usage, "@SETTINGS@", settingsFile);
    platform::ReplaceMark(usage, "@CLIENT@", ibx::kDefaultClientLibrary);
    return usage;
}
