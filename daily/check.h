#pragma once
// DailyTransfer --check: the configuration looked over as a run would meet it, without a run.
// Reg.INI, the client library, both connections with the configured user and role, the
// servers, the tables and columns the transfer reads and writes, the rights it needs and the
// dictionary codes the laboratory used lately, one line each; and whether the user may write
// the metrics file and the report folder Reg.INI names. It writes nothing (read-only
// transactions on both sides, no file) and takes no reservation.

#include <functional>
#include <string>

/// How many days back --check looks for the codes the laboratory used, when --days is not
/// given.
inline constexpr int kDefaultCheckDays = 31;

/// What one --check looks at.
struct CheckSetup {
    std::string SettingsFile;     ///< Reg.INI, as a run would read it
    int Days = kDefaultCheckDays; ///< the laboratory server's day and the days before it
};

/// How one line of the check ends up.
enum class CheckVerdict {
    Ok,      ///< "ok": as a run needs it
    Warning, ///< "warn": a run works, but something deserves a look
    Problem, ///< "FAIL": a run stops on it, cannot write what Reg.INI asks, or results go
             ///< uncopied without a word
    Skipped, ///< "skip": not looked at, since something it needs failed before
};

/// One line as printed: the verdict padded to six columns, the item, ": ", the text, "\n".
std::string CheckLineText(CheckVerdict verdict, const std::string& item, const std::string& text);

/// Where the lines go, each whole and in UTF-8, as they are found.
using CheckOutput = std::function<void(const std::string& line)>;

/// Runs every check, handing each line to `output` as it is found. Returns the exit status:
/// 0 when a run can work (warnings allowed), 1 when any line says FAIL.
int RunConfigurationCheck(const CheckSetup& setup, const CheckOutput& output);
