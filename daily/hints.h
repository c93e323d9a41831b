#pragma once
// The hint line that follows an error report on standard error: what to look at or install.

#include "daily/daily_run.h"

#include <exception>
#include <string>

/// Where the run was when the error ended it, and what it had read.
struct FailurePlace {
    bool ModuleCreated = false; ///< false: the data module (and the client library) failed
    DailyStage Stage = DailyStage::Connecting;
    bool PatientConnected = false; ///< a failed connect was then the laboratory database's
    const TransferSettings* Settings = nullptr; ///< what OpenConnections read, when it ran
    std::string SettingsFile;                   ///< Reg.INI as the run looked for it
};

/// One line ("DailyTransfer: hint: ...\n") for the errors an administrator can mend: a client
/// library that cannot be loaded (its Debian package), a password file that cannot be read
/// (the user that must read it), a refused settings value (the file to mend), an empty
/// database name (the settings file, its key, and why the file read as missing), a login the
/// server refused (the user and where the password came from, never the password), a
/// database file the unit's sandbox keeps read-only (ReadWritePaths= and the drop-in), any
/// other database the server would not attach (its key and name). Empty for any other error.
std::string FailureHint(const std::exception& error, const FailurePlace& place);

/// The text of FailureHint's line alone, without "DailyTransfer: hint: " and the line end, for
/// a caller that words the advice into a line of its own (--check); empty when there is none.
std::string FailureHintText(const std::exception& error, const FailurePlace& place);

/// The hint line after the report of a server that stopped answering (ServerTimeout).
std::string ServerTimeoutHint(const std::string& settingsFile);
