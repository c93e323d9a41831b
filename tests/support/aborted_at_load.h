#pragma once
// A program ended by a crash while it loads its client library, and what a core file of that
// moment shows of its password.

#include "process.h"

#include <string>
#include <vector>

namespace testsupport {

/// What a program left when the stand-in client library (abort_at_load.cpp) ended it with
/// SIGABRT the moment it was loaded.
struct AbortedAtLoad {
    ProcessResult result;
    /// Whether this machine writes core files into the process's working folder
    /// (/proc/sys/kernel/core_pattern a plain name, a hard core limit above 0): only then are
    /// the core files themselves looked at.
    bool coresLookedAt = false;
    /// Each way in which the crash exposed `secret`, one sentence each: the process could
    /// dump a core, the environment block it started with holds the secret, it left a core
    /// file (the one holding the secret named so); or the stand-in was never loaded.
    std::vector<std::string> exposures;
};

/// Runs argv in `folder` (made here) with `setEnv` added and no display, its soft core limit
/// raised to the hard one so that a process that may dump does, and LABTRANSFER_FBCLIENT
/// naming `library`, the stand-in built from abort_at_load.cpp.
AbortedAtLoad RunAbortingAtClientLoad(const std::vector<std::string>& argv,
                                      const EnvironmentSettings& setEnv, const std::string& library,
                                      const std::string& folder, const std::string& secret);

} // namespace testsupport
