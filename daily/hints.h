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
/// library that cannot be loaded (its Debian package), an empty database name (the settings
/// file, its key, and why the file read as missing), a database the server would not attach
/// (its key and name; never a credential). Empty for any other error.
std::string FailureHint(const std::exception& error, const FailurePlace& place);
