#pragma once
// MetricsFile: what the last nightly run did, for a monitoring system, in the text format that
// prometheus-node-exporter's textfile collector reads. It knows the outcomes as plain values
// and nothing of the databases.

#include "transfer/analysis_outcome.h"

#include <chrono>
#include <optional>
#include <string>

/// What one run did, as the metrics tell it.
struct RunMetrics {
    std::chrono::system_clock::time_point Start, End;
    int ExitStatus = 0;
    bool Completed = false; ///< the run copied every test it listed (exit 0)
    long TestsSeen = 0, TestsCopied = 0, TestsFailed = 0, RowsWritten = 0;
    OutcomeCounts Outcomes;
};

/// The metrics of the run, every line ending in a newline. `lastCompleted` is the end of the
/// last run that copied every test (this one's when it did), in seconds since the epoch;
/// without one that metric is left out.
std::string MetricsText(const RunMetrics& run, std::optional<double> lastCompleted);

/// The time of the last completed run that a metrics text names; nothing when it names none.
std::optional<double> LastCompletedInMetrics(const std::string& text);

/// Replaces the file at `path` (absolute) with the run's metrics, through a temporary file
/// and a rename, so that a collector reads the old file or the new one, never half of one.
/// The time of the last run that copied every test is carried over from the file there when
/// this run did not (exit 75 or 1), so that an alert on that time sees every failed night. The
/// file is 0644 whatever the umask, for a collector of another user. Returns a warning
/// ("metrics not written: PATH: REASON"), empty on success.
std::string WriteMetricsFile(const std::string& path, const RunMetrics& run);
