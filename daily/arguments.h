#pragma once
// DailyTransfer's command line: what a scheduler or an administrator may pass, and the help.

#include "daily/check.h"
#include "transfer/program_help.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// The longest period a period copy takes, both days counted; a longer one is refused as a
/// mistyped year. --check's --days takes as many at most.
inline constexpr int kMostPeriodDays = 3660;

/// What the command line asks for.
struct DailyArguments {
    enum class Action {
        Run,     ///< the daily run, or the period copy when FirstDay and LastDay are set
        Help,    ///< print the usage and end with status 0
        Version, ///< print the version and end with status 0
        Refuse,  ///< print Refusal and end with status 64, opening nothing
        Check,   ///< --check: look the configuration over (daily/check.h), copy nothing
    };
    Action Do = Action::Run;
    /// --state-directory DIR; empty when not given (STATE_DIRECTORY may still name one).
    std::string StateDirectory;
    /// --verbose: the summary line of a completed run is printed wherever standard error goes.
    bool Verbose = false;
    /// --from and --to: the period to copy, both days included; both set or neither. A period
    /// copy reads and writes no state.
    std::optional<std::chrono::year_month_day> FirstDay, LastDay;
    /// --match-patronymic: a period copy compares the patronymic initial too, as the window does.
    bool MatchPatronymic = false;
    /// --days N with --check: how many days, the server's current one included, it looks back
    /// for the codes the laboratory used.
    int CheckDays = kDefaultCheckDays;
    /// --report FILE: the report of the run, one line per examined test ("-": standard
    /// output); empty when not given.
    std::string Report;
    /// --dry-run: everything up to the writes, then nothing written; the report goes to
    /// standard output unless --report names a file.
    bool DryRun = false;
    /// --card N: the report (or the dry run) tells of this card's tests only, also of those
    /// the laboratory's type dictionary leaves out.
    std::optional<int> Card;
    /// --verify: the period's record compared with the laboratory, nothing written; the
    /// report (of the tests that disagree, every test with --verbose) goes to standard output
    /// unless --report names a file.
    bool Verify = false;
    /// For Refuse: one line naming the argument, with the usage hint, ending in a newline.
    std::string Refusal;
};

/// Reads the arguments after the program name. Every argument is checked, and so are the rules
/// between them, before anything else: the first wrong one is refused, wherever it stands and
/// whether or not --help or --version is given too (a script's mistyped line fails the same
/// with or without them). When nothing is wrong, the first --help (-h) or --version decides.
DailyArguments ParseDailyArguments(const std::vector<std::string>& arguments);

/// Every option, as the reader takes it and the documents describe it.
std::span<const OptionHelp> DailyOptions();

/// The exit statuses of a run, as --help and the manual page describe them.
std::span<const ExitStatusHelp> DailyExitStatuses();

/// The text of --help. settingsFile is where this program looks for Reg.INI.
std::string DailyUsage(const std::string& settingsFile);

/// The text of --version.
std::string DailyVersion();
