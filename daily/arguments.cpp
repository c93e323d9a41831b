#include "daily/arguments.h"

#include "ibx/client.h"
#include "platform/command_line.h"

#include <string_view>

namespace {

constexpr std::string_view kStateOption = "--state-directory";

DailyArguments Only(DailyArguments::Action action) {
    DailyArguments only;
    only.Do = action;
    return only;
}

DailyArguments Refused(const std::string& what) {
    DailyArguments refused;
    refused.Do = DailyArguments::Action::Refuse;
    refused.Refusal = "DailyTransfer: " + what + "; see 'DailyTransfer --help'\n";
    return refused;
}

} // namespace

DailyArguments ParseDailyArguments(const std::vector<std::string>& arguments) {
    DailyArguments parsed;
    bool stateGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            return Only(DailyArguments::Action::Help);
        if (argument == "--version")
            return Only(DailyArguments::Action::Version);
        if (argument == "--verbose") {
            if (parsed.Verbose)
                return Refused("--verbose given twice");
            parsed.Verbose = true;
            continue;
        }
        std::string directory;
        if (argument == kStateOption) {
            if (i + 1 == arguments.size())
                return Refused("--state-directory needs a directory");
            directory = arguments[++i];
        } else if (argument.starts_with(std::string(kStateOption) + "=")) {
            directory = argument.substr(kStateOption.size() + 1);
        } else {
            return Refused("unknown argument '" + platform::PrintableArgument(argument) + "'");
        }
        if (directory.empty())
            return Refused("--state-directory needs a directory");
        if (stateGiven)
            return Refused("--state-directory given twice");
        stateGiven = true;
        parsed.StateDirectory = directory;
    }
    return parsed;
}

std::string DailyVersion() {
    return std::string("DailyTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

std::string DailyUsage(const std::string& settingsFile) {
    std::string usage = R"(Usage: DailyTransfer [--state-directory DIR] [--verbose]
       DailyTransfer --help | --version

Copies the laboratory test results dated the laboratory server's current day
into the patient-records database, then ends. With a state directory it also
copies the days after its last completed run (nights missed while the machine
was off), at most CatchUpDays days back. A test that the patient database
already holds for the card, test type and day is not copied again. Nothing is
printed when the run succeeds.

Options:
  --state-directory DIR  keep the server day of the last completed run in
                         DIR/last-completed-day (default: $STATE_DIRECTORY)
  --verbose              print the summary line of a completed run on
                         standard error
  -h, --help             print this help and end
  --version              print the version and end

Settings file:
  Reg.INI in the directory that holds the program (symbolic links resolved),
  here @SETTINGS@
  Section [options]:
    DBPath           the patient database: a file, or host[/port]:path
    DBPath_lab       the laboratory database, likewise
    CatchUpDays      how many days back a run may reach (default 31)
    CopyLateResults  yes: also copy the results added to a test already
                     copied (default no)
    ConnectTimeout   seconds a connect may take (default 30)
    ServerTimeout    seconds a server request may go unanswered (default 120)
    LockTimeout      seconds to wait for another run's copy (default 60)

Environment:
  ISC_USER                   user name of both connections (default sysdba)
  LABTRANSFER_PASSWORD_FILE  a file whose first line is the password, taken
                             literally
  CREDENTIALS_DIRECTORY      set by systemd's LoadCredential=: the first line
                             of its file "password" is the password
  ISC_PASSWORD               the password, when neither file gives one
  STATE_DIRECTORY            set by systemd's StateDirectory=: the state
                             directory
  LABTRANSFER_FBCLIENT       the Firebird client library to load (default
                             @CLIENT@)
  FIREBIRD_LOCK              the embedded engine's lock folder (default
                             /tmp/firebird); every process that opens a
                             database file must see the same one
  JOURNAL_STREAM             set by systemd: lines on standard error carry
                             their syslog priority, and a completed run logs
                             a summary line

Exit status:
  0   the run completed
  1   an error ended the run; the error report says which
  64  wrong arguments; nothing was read or opened
  75  the run completed, but some tests could not be copied (a line each);
      the next run tries them again
)";
    platform::ReplaceMark(usage, "@SETTINGS@", settingsFile);
    platform::ReplaceMark(usage, "@CLIENT@", ibx::kDefaultClientLibrary);
    return usage;
}
