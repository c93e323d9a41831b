#pragma once
// What both programs tell an administrator in the same words: the settings and environment
// sections of --help, and the hint after a report of a client library that cannot be loaded.

#include <exception>
#include <string>
#include <string_view>

/// Which program a text is for: DailyTransfer reads keys and variables the window does not.
enum class HelpProgram { DailyTransfer, RangeTransfer };

/// The "Settings file:" section of --help: where Reg.INI is (settingsFile) and its keys.
std::string SettingsHelp(HelpProgram program, const std::string& settingsFile);

/// The "Environment:" section of --help.
std::string EnvironmentHelp(HelpProgram program);

/// The "Outcomes" section of --help: each word of a report's outcome column, what it means
/// and what staff do about it.
std::string OutcomesHelp();

/// "PROGRAM: hint: TEXT" and a line end: the line that follows an error report.
std::string HintLine(std::string_view program, std::string_view text);

/// The hint for an error that kept the client library from loading: which Debian package holds
/// it, or that LABTRANSFER_FBCLIENT names another one. Empty for any other error.
std::string ClientLibraryHint(const std::exception& error);
