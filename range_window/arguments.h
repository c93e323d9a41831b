#pragma once
// RangeTransfer's command line: --help, --version and Qt's own standard options, read before
// any display is touched, so that the help works where no desktop is.

#include "transfer/program_help.h"

#include <span>
#include <string>
#include <vector>

/// What the command line asks for.
struct RangeArguments {
    enum class Action {
        Run,     ///< open the window; the arguments are Qt's to apply
        Help,    ///< print the usage and end with status 0
        Version, ///< print the version and end with status 0
        Refuse,  ///< print Refusal and end with status 64, opening nothing
    };
    Action Do = Action::Run;
    /// For Refuse: one line naming the argument, with the usage hint, ending in a newline.
    std::string Refusal;
};

/// Reads the arguments after the program name. Every argument is checked before anything else:
/// the first one that is none of Qt's standard options (-platform NAME, -style=NAME,
/// --reverse, ...), or one of them lacking its value, is refused, wherever it stands and
/// whether or not --help or --version is given too. When nothing is wrong, the first --help
/// (-h) or --version decides.
RangeArguments ParseRangeArguments(const std::vector<std::string>& arguments);

/// The refusal for an argument Qt left unused although the table above let it pass.
std::string RangeRefusal(const std::string& argument);

/// Every option, our own and Qt's, as the reader takes it and the documents describe it.
std::span<const OptionHelp> RangeOptions();

/// The exit statuses of the window, as --help and the manual page describe them.
std::span<const ExitStatusHelp> RangeExitStatuses();

/// The text of --help. settingsFile is where this program looks for Reg.INI.
std::string RangeUsage(const std::string& settingsFile);

/// The text of --version.
std::string RangeVersion();
