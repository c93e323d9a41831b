/*
 * Builds the help texts of the programs and the hints printed after some errors. Options, exit
 * statuses, settings keys, environment variables and outcomes are each turned into name and text
 * rows, which Rows lays out in two columns with the help of WrappedLines. The entry functions
 * return the same data unformatted, with the longer manual wording beside the short one. Rows for
 * DailyTransfer alone are filtered at layout, so the entry lists stay complete.
 */
#include "transfer/program_help.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "platform/command_line.h"
#include "transfer/analysis_outcome.h"
#include "transfer/settings.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Used both for the mark in the variable table and in ClientLibraryHint, so help and hint name the
// same package.
constexpr const char* kClientPackage = "libfbclient2";

/// A variable the programs read. "@CLIENT@" stands for the default client library, and
/// "@PACKAGE@" for its Debian package.
struct Variable {
    const char* name;
    const char* help;             ///< --help's words
    const char* manual = nullptr; ///< the manual page's words (scdoc); nullptr: help
    bool dailyOnly = false;       ///< read (or described) by DailyTransfer alone
};

// The settings keys come from the table that reads them (SettingsKeysHelp).
const Variable kVariables[] = {
    {.name = "ISC_USER",
     .help = "user name of both connections (default sysdba)",
     .manual = "The Firebird user of both connections (default sysdba). Not secret."},
    {.name = "LABTRANSFER_PASSWORD_FILE",
     .help = "a file whose first line is the password, taken literally",
     .manual = "A file whose first line is the password, taken literally (a final CR or LF "
               "removed). For hand runs and cron. An unreadable file is an error that names "
               "the file."},
    {.name = "CREDENTIALS_DIRECTORY",
     .help = "set by systemd's LoadCredential=: the first line of its file \"password\" is the "
             "password",
     .manual = "Set by systemd's *LoadCredential=*: the first line of its file *password* is "
               "the password, as for *LABTRANSFER_PASSWORD_FILE*."},
    {.name = "LABTRANSFER_PASSWORD_SOURCE",
     .help = "the file the systemd credential is a copy of, named in messages in its place "
             "(set by the package's unit and labtransfer-daily)",
     .manual = "The file that the credential *password* is a copy of. Set by the package's "
               "unit and by *labtransfer-daily*(8) to _/etc/labtransfer/password_: a refused "
               "login, an empty password and a password too long then name that file, the "
               "one to mend, rather than the copy under _/run_, which goes with the run."},
    {.name = "ISC_PASSWORD",
     .help = "the password, when neither file gives one; taken out of the environment as the "
             "program starts",
     .manual = "The password, when neither file gives one. Databases opened as plain files "
               "need none. The program takes it out of the environment and wipes it there "
               "before anything else, so that no library it loads and no program it starts "
               "finds it; from then on until the program ends it makes no core file "
               "(*PR_SET_DUMPABLE* off, *RLIMIT_CORE* 0), whatever the caller's limits."},
    {.name = "STATE_DIRECTORY",
     .help = "set by systemd's StateDirectory=: the state directory",
     .manual = "Set by systemd's *StateDirectory=*: the state directory, as "
               "*--state-directory*.",
     .dailyOnly = true},
    {.name = "LABTRANSFER_FBCLIENT",
     .help = "the Firebird client library to load (default @CLIENT@)",
     .manual = "The Firebird client library to load (default *@CLIENT@*, package "
               "*@PACKAGE@*)."},
    {.name = "FIREBIRD_LOCK",
     .help = "the embedded engine's lock folder (default /tmp/firebird); every process that "
             "opens a database file must see the same one",
     .manual = "The embedded engine's lock folder (default */tmp/firebird*). Every process "
               "that opens a database file must see the same one."},
    {.name = "JOURNAL_STREAM",
     .help = "set by systemd: lines on standard error carry their syslog priority, and a "
             "completed run logs a summary line",
     .manual = "Set by systemd. When standard error is the journal, each line carries its "
               "syslog priority (err for the error report, warning for a test not copied, "
               "info for the summary), and a completed run logs one summary line.",
     .dailyOnly = true},
    {.name = "DISPLAY, WAYLAND_DISPLAY",
     .help = "where a display answers and labtransfer-range is installed, the error report is "
             "shown in a box",
     .manual = "Where a display answers and the package *labtransfer-range* is installed, the "
               "error report is shown in a box; otherwise it goes to standard error.",
     .dailyOnly = true},
};

/// The rows for `program`, each name indented by `indent` and its text wrapped in a column of
/// its own, two blanks right of the longest name.
std::string Rows(const std::vector<HelpEntry>& rows, HelpProgram program, std::size_t indent) {
    // Measured over just the rows that will be printed, so a long name meant for DailyTransfer
    // does not widen the column of the other program. The 2 is the gap between the columns.
    std::size_t width = 0;
    for (const HelpEntry& row : rows)
        if (!row.DailyOnly || program == HelpProgram::DailyTransfer)
            width = std::max(width, row.Name.size() + 2);
    // Lines of at most 79 characters: a terminal of 80 columns wraps none.
    const std::size_t column = indent + width, textWidth = column < 59 ? 79 - column : 20;
    std::string text;
    for (const HelpEntry& row : rows) {
        // The same test as in the measuring loop above; the two must stay alike, or a name longer
        // than the column would be cut by the resize below.
        if (row.DailyOnly && program != HelpProgram::DailyTransfer)
            continue;
        std::string name = std::string(indent, ' ') + row.Name;
        name.resize(column, ' ');
        const std::vector<std::string> lines = WrappedLines(row.Help, textWidth);
        // The name stands on the first line and blanks on the others. WrappedLines gives at least
        // one line, so a row with an empty text still shows its name.
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i == 0 ? name : std::string(column, ' ')) + lines[i] + "\n";
    }
    return text;
}

/// The number of characters of UTF-8 text: the bytes that begin one.
std::size_t Characters(std::string_view text) {
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, and these are not
    // counted: a two-byte letter counts as 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

// Breaks text at blanks into lines of at most `width` characters, keeping the newlines it
// contains. Each newline starts a new hard line, whose leading blanks are repeated on the lines it
// wraps into. A single word longer than the width is not split and gets an overlong line. Empty
// text gives one empty line, and text ending in a newline gives an empty last line.
std::vector<std::string> WrappedLines(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        // Without a further newline `end` is npos, and substr takes all that is left.
        const std::string_view hard = text.substr(0, end);
        const std::size_t start = hard.find_first_not_of(' ');
        // A line of blanks alone counts as having no indentation and comes out empty.
        const std::string lead(start == std::string_view::npos ? 0 : start, ' ');
        std::string line = lead;
        // Kept apart from line.size(), which counts bytes and would break lines with non-ASCII
        // letters too early.
        std::size_t lineWidth = lead.size();
        for (std::size_t at = lead.size(); at < hard.size();) {
            std::size_t wordEnd = std::min(hard.find(' ', at), hard.size());
            // A lone "-" (standard output, say) goes with the word after it.
            if (wordEnd == at + 1 && hard[at] == '-' && wordEnd < hard.size())
                wordEnd = std::min(hard.find(' ', wordEnd + 1), hard.size());
            const std::string_view word = hard.substr(at, wordEnd - at);
            // Steps over the blank as well; at the end of the hard line this goes beyond its size
            // and ends the loop.
            at = wordEnd + 1;
            // Two blanks in a row yield an empty word, so a run of blanks inside a line shrinks to
            // one.
            if (word.empty())
                continue;
            const std::size_t wordWidth = Characters(word);
            // A width beyond the indentation means the line already holds a word; without that
            // test an overlong word would push out a blank line first. The 1 is the blank between
            // words: at width 10, "alpha beta gamma" gives "alpha beta" (5 + 1 + 4 = 10 fits) and
            // then "gamma".
            if (lineWidth > lead.size() && lineWidth + 1 + wordWidth > width) {
                lines.push_back(line);
                line = lead;
                lineWidth = lead.size();
            }
            if (lineWidth > lead.size()) {
                line += ' ';
                ++lineWidth;
            }
            line += word;
            lineWidth += wordWidth;
        }
        // The last line of a hard line is pushed even when empty, which keeps blank lines between
        // paragraphs.
        lines.push_back(line);
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

// Compares the long name without its dashes; the one-letter form is not looked at. The result
// points into the caller's options and is valid as long as they are; nullptr means no such option.
const OptionHelp* FindOption(std::span<const OptionHelp> options, std::string_view name) {
    for (const OptionHelp& option : options)
        if (name == option.Option.Name)
            return &option;
    return nullptr;
}

// Composes the option as a user types it: short 'o', name "output" and value "FILE" give "-o,
// --output FILE", and with SingleDash the long form reads "-output".
std::string OptionShown(const OptionHelp& option) {
    std::string shown;
    if (option.Option.Short != 0)
        shown = std::string("-") + option.Option.Short + ", ";
    shown += std::string(option.Option.SingleDash ? "-" : "--") + option.Option.Name;
    if (option.Value != nullptr)
        shown += std::string(" ") + option.Value;
    return shown;
}

std::string OptionsHelp(std::span<const OptionHelp> options) {
    std::vector<HelpEntry> rows;
    // An option without a help text stays out of the listing, though FindOption still finds it.
    for (const OptionHelp& option : options)
        if (option.Help != nullptr)
            rows.push_back({.Name = OptionShown(option), .Help = option.Help});
    // These rows are not tied to a program, and Rows drops nothing for DailyTransfer, so passing
    // it prints the whole list.
    return Rows(rows, HelpProgram::DailyTransfer, 2);
}

std::string ExitStatusesHelp(std::span<const ExitStatusHelp> statuses) {
    std::vector<HelpEntry> rows;
    for (const ExitStatusHelp& status : statuses)
        rows.push_back({.Name = std::to_string(status.Code), .Help = status.Help});
    return Rows(rows, HelpProgram::DailyTransfer, 2);
}

// Describes where the settings are read from and which keys the program uses. The path given is
// the one beside the program; when SettingsFileShown answers with another, both are printed, so
// the reader can tell the link from the file to edit.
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
    std::vector<HelpEntry> rows;
    // A default is added to the help text in brackets, and left off when the key has none. The
    // empty third member is the manual wording, which Rows does not print.
    for (const KeyHelp& key : SettingsKeysHelp())
        rows.push_back({key.Name,
                        key.Help + (key.Default.empty() ? "" : " (default " + key.Default + ")"),
                        "", key.DailyOnly});
    // The window reads and checks DailyTransfer's keys too (one file serves both), so only a
    // key that neither program knows is warned of.
    return text + "  Section [options]:\n" + Rows(rows, program, 4) +
           (program == HelpProgram::RangeTransfer
                ? "  The keys that only DailyTransfer uses are read and checked too. Any other\n"
                  "  key there is ignored, with a warning naming the nearest known key.\n"
                : "  Any other key there is ignored, with a warning naming the nearest of "
                  "these.\n");
}

// Turns the variable table into entries for the help and the manual. A variable without manual
// wording takes its help text for both, and the marks for the client library and its package are
// replaced in the copies, so the table itself stays unchanged.
std::vector<HelpEntry> EnvironmentEntries() {
    std::vector<HelpEntry> entries;
    for (const Variable& variable : kVariables) {
        HelpEntry entry{variable.name, variable.help,
                        variable.manual != nullptr ? variable.manual : variable.help,
                        variable.dailyOnly};
        // Both wordings go through both marks. ReplaceMark is called just for a mark the text
        // holds, since most entries hold neither.
        for (std::string* text : {&entry.Help, &entry.Manual})
            for (const auto& [mark, value] :
                 {std::pair{"@CLIENT@", ibx::kDefaultClientLibrary}, {"@PACKAGE@", kClientPackage}})
                if (text->find(mark) != std::string::npos)
                    platform::ReplaceMark(*text, mark, value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string EnvironmentHelp(HelpProgram program) {
    return "Environment:\n" + Rows(EnvironmentEntries(), program, 2);
}

std::vector<HelpEntry> OutcomeEntries() {
    std::vector<HelpEntry> entries;
    // Walks the outcomes by number, so a new one appears here once kAnalysisOutcomes counts it and
    // the three wording functions know it.
    for (std::size_t i = 0; i < kAnalysisOutcomes; ++i) {
        const auto outcome = static_cast<AnalysisOutcome>(i);
        entries.push_back({OutcomeName(outcome), OutcomeHelp(outcome), OutcomeManual(outcome)});
    }
    return entries;
}

std::string OutcomesHelp() {
    return "Outcomes (the report's column \"outcome\"):\n" +
           Rows(OutcomeEntries(), HelpProgram::DailyTransfer, 2);
}

// Ends in a newline, so the caller can print it as it is.
std::string HintLine(std::string_view program, std::string_view text) {
    return std::string(program) + ": hint: " + std::string(text) + "\n";
}

// Gives advice for one failure alone, a client library that could not be loaded, and an empty
// string for any other error. The hint has no program name or newline; HintLine adds both.
std::string ClientLibraryHint(const std::exception& error) {
    const auto* clientError = dynamic_cast<const EIBClientError*>(&error);
    // The cast gives nullptr for an error of another type, so that has to be tested before the
    // reason is read.
    if (clientError == nullptr ||
        clientError->Refused() != EIBClientError::Refusal::ClientLibraryNotLoaded)
        return {};
    const std::string name = ibx::ClientLibraryName();
    // A name other than the default came from the environment variable, so installing the package
    // alone would not help: the hint names the variable first. With the default name, the package
    // is the thing to install.
    if (name != ibx::kDefaultClientLibrary)
        return std::string(ibx::kClientLibraryVariable) + " names " + name +
               ", which cannot be loaded; the default " + ibx::kDefaultClientLibrary +
               " is in the Debian package " + kClientPackage;
    return name + " is in the Debian package " + kClientPackage + " (apt-get install " +
           kClientPackage + ")";
}
