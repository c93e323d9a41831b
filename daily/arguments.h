#pragma once
// DailyTransfer's command line: what a scheduler or an administrator may pass, and the help.

#include <string>
#include <vector>

/// What the command line asks for.
struct DailyArguments {
    enum class Action {
        Run,     ///< the daily run
        Help,    ///< print the usage and end with status 0
        Version, ///< print the version and end with status 0
        Refuse,  ///< print Refusal and end with status 64, opening nothing
    };
    Action Do = Action::Run;
    /// --state-directory DIR; empty when not given (STATE_DIRECTORY may still name one).
    std::string StateDirectory;
    /// --verbose: the summary line of a completed run is printed wherever standard error goes.
    bool Verbose = false;
    /// For Refuse: one line naming the argument, with the usage hint, ending in a newline.
    std::string Refusal;
};

/// Reads the arguments after the program name, left to right: the first --help (-h) or
/// --version decides, and so does the first unknown argument, missing or empty DIR or option
/// given twice, which is refused.
DailyArguments ParseDailyArguments(const std::vector<std::string>& arguments);

/// The text of --help. settingsFile is where this program looks for Reg.INI.
std::string DailyUsage(const std::string& settingsFile);

/// The text of --version.
std::string DailyVersion();
