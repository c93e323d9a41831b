#include "transfer/program_help.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "platform/command_line.h"

#include <array>

namespace {

constexpr const char* kClientPackage = "libfbclient2";

/// One key or variable of a help section; Text holds its description, wrapped, one "\n"
/// between lines.
struct HelpRow {
    const char* Name;
    const char* Text;
    bool DailyOnly;
};

constexpr std::array kSettingsRows = {
    HelpRow{"DBPath", "the patient database: a file, or host[/port]:path", false},
    HelpRow{"DBPath_lab", "the laboratory database, likewise", false},
    HelpRow{"CatchUpDays", "how many days back a daily run may reach (default 31)", true},
    HelpRow{"LookBackDays",
            "days before the first day a run covers that it covers\n"
            "again (default 0; daily runs only)",
            true},
    HelpRow{"CopyLateResults",
            "yes: also copy the results added to a test already\n"
            "copied (default no)",
            false},
    HelpRow{"ConnectTimeout", "seconds a connect may take (default 30)", false},
    HelpRow{"ServerTimeout", "seconds a server request may go unanswered (default 120)", false},
    HelpRow{"LockTimeout", "seconds to wait for another run's copy (default 60)", false},
};

constexpr std::array kEnvironmentRows = {
    HelpRow{"ISC_USER", "user name of both connections (default sysdba)", false},
    HelpRow{"LABTRANSFER_PASSWORD_FILE",
            "a file whose first line is the password, taken\n"
            "literally",
            false},
    HelpRow{"CREDENTIALS_DIRECTORY",
            "set by systemd's LoadCredential=: the first line\n"
            "of its file \"password\" is the password",
            false},
    HelpRow{"ISC_PASSWORD", "the password, when neither file gives one", false},
    HelpRow{"STATE_DIRECTORY",
            "set by systemd's StateDirectory=: the state\n"
            "directory",
            true},
    HelpRow{"LABTRANSFER_FBCLIENT",
            "the Firebird client library to load (default\n"
            "@CLIENT@)",
            false},
    HelpRow{"FIREBIRD_LOCK",
            "the embedded engine's lock folder (default\n"
            "/tmp/firebird); every process that opens a\n"
            "database file must see the same one",
            false},
    HelpRow{"JOURNAL_STREAM",
            "set by systemd: lines on standard error carry\n"
            "their syslog priority, and a completed run logs\n"
            "a summary line",
            true},
};

/// The rows for `program`, each name indented by `indent` and padded to `width`, each line of
/// its text starting at the same column.
template <std::size_t N>
std::string Rows(const std::array<HelpRow, N>& rows, HelpProgram program, std::size_t indent,
                 std::size_t width) {
    std::string text;
    const std::string column(indent + width, ' ');
    for (const HelpRow& row : rows) {
        if (row.DailyOnly && program != HelpProgram::DailyTransfer)
            continue;
        std::string name(row.Name);
        name.resize(width, ' ');
        text += std::string(indent, ' ') + name;
        for (std::string_view rest(row.Text);;) {
            const std::size_t end = rest.find('\n');
            text += rest.substr(0, end);
            text += '\n';
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
            text += column;
        }
    }
    return text;
}

} // namespace

std::string SettingsHelp(HelpProgram program, const std::string& settingsFile) {
    std::string text = "Settings file:\n"
                       "  Reg.INI in the directory that holds the program (symbolic links "
                       "resolved),\n"
                       "  here @SETTINGS@\n"
                       "  Section [options]:\n";
    platform::ReplaceMark(text, "@SETTINGS@", settingsFile);
    return text + Rows(kSettingsRows, program, 4, 17);
}

std::string EnvironmentHelp(HelpProgram program) {
    std::string text = "Environment:\n" + Rows(kEnvironmentRows, program, 2, 27);
    platform::ReplaceMark(text, "@CLIENT@", ibx::kDefaultClientLibrary);
    return text;
}

std::string HintLine(std::string_view program, std::string_view text) {
    return std::string(program) + ": hint: " + std::string(text) + "\n";
}

std::string ClientLibraryHint(const std::exception& error) {
    const auto* clientError = dynamic_cast<const EIBClientError*>(&error);
    if (clientError == nullptr ||
        clientError->Refused() != EIBClientError::Refusal::ClientLibraryNotLoaded)
        return {};
    const std::string name = ibx::ClientLibraryName();
    if (name != ibx::kDefaultClientLibrary)
        return std::string(ibx::kClientLibraryVariable) + " names " + name +
               ", which cannot be loaded; the default " + ibx::kDefaultClientLibrary +
               " is in the Debian package " + kClientPackage;
    return name + " is in the Debian package " + kClientPackage + " (apt-get install " +
           kClientPackage + ")";
}
