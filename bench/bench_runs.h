#pragma once
// What one child process measures: the daily transfer, or the floor it is compared with.

#include "bench/bench_data.h"

#include <optional>
#include <string>

namespace bench {

/// The figures a child reports to the benchmark.
struct RunFigures {
    double seconds = 0; ///< the measured part only, without connect and close
    /// Processor time of the measured part, the child's threads together (embedded, the
    /// engine's work with them; over TCP the server's is not in it), in and out of the kernel.
    double userSeconds = 0;
    double systemSeconds = 0;
    /// Context switches of the measured part: the child gave up the processor (waited), or
    /// was made to.
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    long long rows = 0;         ///< rows in the patient database's lab_issl_bol afterwards
    unsigned long prepared = 0; ///< statements the layer prepared during the measured part
    int failedAnalyses = 0;     ///< tests the transfer could not copy
    long analysesSeen = 0;      ///< tests the transfer's source query listed
    long analysesCopied = 0;    ///< tests the transfer gave at least one new row
    /// Result rows the transfer inserted and committed; a dry run: the rows it would insert.
    long rowsWritten = 0;
    /// Of seconds, the report's Finish: its last write, the flush to disk and the close; 0
    /// without a report.
    double reportFinishSeconds = 0;
    /// Request/response exchanges with the servers during the measured part, when they are
    /// reached through the delay relay (one relay for both, or one in front of each); -1
    /// otherwise.
    long long exchanges = -1;
    /// Those of them with the patient database's server, when it has a relay of its own; -1
    /// otherwise.
    long long patientExchanges = -1;
};

/// The environment variable that names, to a measurement child, the counter file of a relay
/// that carries both connections.
inline constexpr const char* kExchangeCounterVariable = "LABTRANSFER_BENCH_EXCHANGE_COUNTER";
/// The same for a relay that carries the patient database's connection alone, and for one
/// that carries the laboratory's alone.
inline constexpr const char* kPatientExchangeCounterVariable =
    "LABTRANSFER_BENCH_PATIENT_EXCHANGE_COUNTER";
inline constexpr const char* kLabExchangeCounterVariable = "LABTRANSFER_BENCH_LAB_EXCHANGE_COUNTER";

/// A period of the laboratory server's days, counted back from its current day.
struct DaysBack {
    int first = 0; ///< the period's first day: this many days before the server's day
    int last = 0;  ///< its last day, likewise; at most first
};

/// What a measured run does besides the nightly run's copy, as DailyTransfer's arguments ask.
struct TransferVariant {
    /// A report of every examined test written to this file, as --report FILE writes it;
    /// empty: no report.
    std::string reportFile;
    /// A dry run, as --dry-run: everything up to the writes, and nothing written.
    bool dryRun = false;
};

/// Runs the daily transfer with the options DailyTransfer's nightly run takes over the
/// databases the settings file names: over the server's day as DailyTransfer does, or, given
/// a period, over that period; with a report and as a dry run when the variant asks. The
/// measured part holds the report's last write and its flush to disk.
RunFigures MeasureTransfer(const std::string& iniFile, const std::optional<DaysBack>& period = {},
                           const TransferVariant& variant = {});

/// Inserts the N×K rows the transfer would copy into the patient database the settings
/// file names, each dated as its test, by one prepared insert in one transaction with a
/// commit retaining per test: the least any copy of these rows can cost.
RunFigures MeasureFloor(const std::string& iniFile, const BenchShape& shape);

/// The one line a child prints, and its reading by the benchmark.
std::string FormatFigures(const RunFigures& figures);
bool ParseFigures(const std::string& text, RunFigures& figures);

} // namespace bench
