#include "transfer/program_help.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "platform/command_line.h"
#include "transfer/analysis_outcome.h"
#include "transfer/settings.h"

#include <vector>

namespace {

constexpr const char* kClientPackage = "libfbclient2";

// The settings keys come from the table that reads them (SettingsKeysHelp).
const std::vector<KeyHelp> kEnvironmentRows = {
    KeyHelp{"ISC_USER", "user name of both connections (default sysdba)", false},
    KeyHelp{"LABTRANSFER_PASSWORD_FILE",
            "a file whose first line is the password, taken\n"
            "literally",
            false},
    KeyHelp{"CREDENTIALS_DIRECTORY",
            "set by systemd's LoadCredential=: the first line\n"
            "of its file \"password\" is the password",
            false},
    KeyHelp{"LABTRANSFER_PASSWORD_SOURCE",
            "the file the systemd credential is a copy of,\n"
            "named in messages in its place (set by the\n"
            "package's unit and labtransfer-daily)",
            false},
    KeyHelp{"ISC_PASSWORD",
            "the password, when neither file gives one; taken\n"
            "out of the environment as the program starts",
            false},
    KeyHelp{"STATE_DIRECTORY",
            "set by systemd's StateDirectory=: the state\n"
            "directory",
            true},
    KeyHelp{"LABTRANSFER_FBCLIENT",
            "the Firebird client library to load (default\n"
            "@CLIENT@)",
            false},
    KeyHelp{"FIREBIRD_LOCK",
            "the embedded engine's lock folder (default\n"
            "/tmp/firebird); every process that opens a\n"
            "database file must see the same one",
            false},
    KeyHelp{"JOURNAL_STREAM",
            "set by systemd: lines on standard error carry\n"
            "their syslog priority, and a completed run logs\n"
            "a summary line",
            true},
};

/// The rows for `program`, each name indented by `indent` and padded to `width`, each line of
/// its text starting at the same column.
std::string Rows(const std::vector<KeyHelp>& rows, HelpProgram program, std::size_t indent,
                 std::size_t width) {
    std::string text;
    const std::string column(indent + width, ' ');
    for (const KeyHelp& row : rows) {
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
    // The package puts a link beside the program: the file named first is the one read and
    // edited, wherever the link leads (the file itself may be missing).
    const std::string shown = SettingsFileShown(settingsFile);
    std::string text = "Settings file:\n"
                       "  Reg.INI in the directory that holds the program, symbolic links "
                       "resolved:\n"
                       "  here " +
                       shown + "\n";
    if (shown != settingsFile)
        text += "  (read through the link " + settingsFile + ")\n";
    return text + "  Section [options]:\n" + Rows(SettingsKeysHelp(), program, 4, 17) +
           "  Any other key there is ignored, with a warning naming the nearest of these.\n";
}

std::string EnvironmentHelp(HelpProgram program) {
    std::string text = "Environment:\n" + Rows(kEnvironmentRows, program, 2, 29);
    platform::ReplaceMark(text, "@CLIENT@", ibx::kDefaultClientLibrary);
    return text;
}

std::string OutcomesHelp() {
    std::vector<KeyHelp> rows;
    for (std::size_t i = 0; i < kAnalysisOutcomes; ++i) {
        const auto outcome = static_cast<AnalysisOutcome>(i);
        rows.push_back(KeyHelp{OutcomeName(outcome), OutcomeHelp(outcome), false});
    }
    return "Outcomes (the report's column \"outcome\"):\n" +
           Rows(rows, HelpProgram::DailyTransfer, 2, 20);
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
