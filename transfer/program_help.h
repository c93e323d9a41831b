#pragma once
// What both programs tell an administrator in the same words: the options, settings,
// environment, outcomes and exit statuses of --help, each from the table the program reads,
// and the hint after a report of a client library that cannot be loaded. The manual pages,
// the bash completions and the shipped Reg.INI are written from the same tables
// (docgen/), so that a row added to a table reaches every one of them.

#include "platform/command_line.h"

#include <array>
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Which program a text is for: DailyTransfer reads keys and variables the window does not.
enum class HelpProgram { DailyTransfer, RangeTransfer };

/// One entry of a table that --help and the manual page both describe: a variable, an
/// outcome, an exit status.
struct HelpEntry {
    std::string Name{};
    std::string Help{};     ///< --help's words, one paragraph, wrapped where it is printed
    std::string Manual{};   ///< the manual page's words, in scdoc's markup
    bool DailyOnly = false; ///< DailyTransfer's alone
};

/// What bash offers for the value of an option.
enum class ValueCompletion {
    Nothing,   ///< a value of the user's own (a card number, a title)
    Directory, ///< a folder name
    File,      ///< a file name
    Day,       ///< a day as YYYY-MM-DD: today's is offered
    Words,     ///< the words of OptionHelp::Words
};

/// One option of a program: what its reader takes, and what --help, the manual page and the
/// bash completion say of it.
struct OptionHelp {
    platform::KnownOption Option;
    const char* Value = nullptr;  ///< the value's name in --help ("DIR"); nullptr for a flag
    const char* Needs = nullptr;  ///< what a missing value is told it needs ("a directory")
    const char* Help = nullptr;   ///< --help's words; nullptr: not listed there (Qt's own)
    const char* Manual = nullptr; ///< the manual page's words (scdoc); nullptr: Help
    ValueCompletion Completes = ValueCompletion::Nothing;
    const char* Words = nullptr; ///< for ValueCompletion::Words: the words, blank-separated
};

/// The rows of --help (-h) and --version, the same in both programs, with their reader's codes.
constexpr OptionHelp HelpOption(int code) {
    return {.Option = {"help", 'h', platform::OptionValue::None, false, code},
            .Help = "print this help and end",
            .Manual = "Print a short usage and end, without reading *Reg.INI* or opening a "
                      "database."};
}
constexpr OptionHelp VersionOption(int code) {
    return {.Option = {"version", 0, platform::OptionValue::None, false, code},
            .Help = "print the version and end",
            .Manual = "Print the version and end."};
}

/// The reader's table of a table of options.
template <std::size_t N>
constexpr std::array<platform::KnownOption, N>
KnownOptions(const std::array<OptionHelp, N>& options) {
    std::array<platform::KnownOption, N> known{};
    for (std::size_t i = 0; i < N; ++i)
        known[i] = options[i].Option;
    return known;
}

/// The option of `options` with this long name, or nullptr.
const OptionHelp* FindOption(std::span<const OptionHelp> options, std::string_view name);

/// An option as --help names it: "-h, --help", "--state-directory DIR".
std::string OptionShown(const OptionHelp& option);

/// The rows of the "Options:" section of --help: every option with a help text, in the order
/// of the table.
std::string OptionsHelp(std::span<const OptionHelp> options);

/// One exit status of a program.
struct ExitStatusHelp {
    int Code = 0;
    const char* Help = nullptr;   ///< --help's words
    const char* Manual = nullptr; ///< the manual page's words (scdoc); nullptr: Help
};

/// The rows of the "Exit status:" section of --help.
std::string ExitStatusesHelp(std::span<const ExitStatusHelp> statuses);

/// The "Settings file:" section of --help: where Reg.INI is (settingsFile) and its keys.
std::string SettingsHelp(HelpProgram program, const std::string& settingsFile);

/// Every variable the programs read, as --help and the manual pages describe it.
std::vector<HelpEntry> EnvironmentEntries();

/// The "Environment:" section of --help.
std::string EnvironmentHelp(HelpProgram program);

/// Every outcome, named by its word of the report's outcome column.
std::vector<HelpEntry> OutcomeEntries();

/// The "Outcomes" section of --help: each word of a report's outcome column, what it means
/// and what staff do about it.
std::string OutcomesHelp();

/// `text` in lines of at most `width` characters, broken between words; a "\n" in it breaks
/// the line there, and a line's leading blanks are kept. A word longer than `width` stands
/// alone on its line.
std::vector<std::string> WrappedLines(std::string_view text, std::size_t width);

/// "PROGRAM: hint: TEXT" and a line end: the line that follows an error report.
std::string HintLine(std::string_view program, std::string_view text);

/// The hint for an error that kept the client library from loading: which Debian package holds
/// it, or that LABTRANSFER_FBCLIENT names another one. Empty for any other error.
std::string ClientLibraryHint(const std::exception& error);
