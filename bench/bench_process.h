#pragma once
// Child processes of the benchmark: isql and gfix for the data, and the benchmark itself
// re-executed for each measurement, so that the peak resident memory the kernel reports
// for a child is that one run's own.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

/// How a child ended.
struct ChildResult {
    int exitCode = -1;  ///< the exit status; -1 when it was killed by a signal
    long peakRssKb = 0; ///< ru_maxrss of the child alone
    std::string output; ///< its standard output, when captured
};

/// Environment changes for a child: a value sets the variable, no value removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

/// Runs program (found through PATH when it has no slash) with the given arguments and
/// this process's environment changed as given, and waits for it. Its standard output is
/// captured when logFile is empty, otherwise it goes to logFile with standard error.
ChildResult RunChild(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                     const std::string& logFile = {});

} // namespace bench
