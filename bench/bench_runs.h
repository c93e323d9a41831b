#pragma once
// What one child process measures: the daily transfer, or the floor it is compared with.

#include "bench/bench_data.h"

#include <string>

namespace bench {

/// The figures a child reports to the benchmark.
struct RunFigures {
    double seconds = 0;         ///< the measured part only, without connect and close
    long long rows = 0;         ///< rows in the patient database's lab_issl_bol afterwards
    unsigned long prepared = 0; ///< statements the layer prepared during the measured part
    int failedAnalyses = 0;     ///< tests the transfer could not copy
    /// Request/response exchanges with the servers during the measured part, when they are
    /// reached through the delay relay; -1 otherwise.
    long long exchanges = -1;
};

/// The environment variable that names the relay's counter file to a measurement child.
inline constexpr const char* kExchangeCounterVariable = "LABTRANSFER_BENCH_EXCHANGE_COUNTER";

/// Runs the daily transfer (server's day, as DailyTransfer does) over the databases the
/// settings file names.
RunFigures MeasureTransfer(const std::string& iniFile);

/// Inserts the N×K rows the transfer would copy into the patient database the settings
/// file names, by one prepared insert in one transaction with a commit retaining per test:
/// the least any copy of these rows can cost.
RunFigures MeasureFloor(const std::string& iniFile, const BenchShape& shape);

/// The one line a child prints, and its reading by the benchmark.
std::string FormatFigures(const RunFigures& figures);
bool ParseFigures(const std::string& text, RunFigures& figures);

} // namespace bench
