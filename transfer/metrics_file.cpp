/*
 * Renders the result of a run as gauges in the Prometheus text format and replaces the metrics
 * file with them. The file is also the memory between runs: before a run that did not complete
 * overwrites it, the time of the last completed run is read out of the old text and written into
 * the new one. MetricsText and LastCompletedInMetrics therefore have to agree on that metric's
 * name and number format.
 */
#include "transfer/metrics_file.h"

#include "platform/file_io.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

// Shared by the writer and the reader below. After a change of this name, the time in a file
// written under the old name is no longer found.
constexpr const char* kLastCompleted = "labtransfer_last_completed_run_timestamp_seconds";

double Seconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

/// A number as the format writes it: integral values without a fraction.
std::string Number(double value) {
    // Seventeen significant digits bring a double back unchanged when it is parsed, so the
    // carried-over time does not drift over a row of failed runs. A count of 3 is written as "3",
    // a time as "1700000000.5".
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

/// One gauge: its help line, its type line and its sample.
void Gauge(std::string& text, const char* name, const char* help, double value) {
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " gauge\n";
    text += std::string(name) + " " + Number(value) + "\n";
}

} // namespace

std::string MetricsText(const RunMetrics& run, std::optional<double> lastCompleted) {
    std::string text;
    Gauge(text, "labtransfer_last_run_start_timestamp_seconds",
          "When the last nightly DailyTransfer run started, in seconds since the epoch.",
          Seconds(run.Start));
    Gauge(text, "labtransfer_last_run_end_timestamp_seconds",
          "When the last nightly DailyTransfer run ended, in seconds since the epoch.",
          Seconds(run.End));
    // Left out rather than written as 0, which would read as a run completed in 1970.
    if (lastCompleted)
        Gauge(text, kLastCompleted,
              "When the last nightly DailyTransfer run that copied every test ended, in seconds "
              "since the epoch.",
              *lastCompleted);
    Gauge(text, "labtransfer_last_run_exit_status",
          "Exit status of the last run: 0 done, 75 some tests not copied, 1 error.",
          run.ExitStatus);
    Gauge(text, "labtransfer_last_run_duration_seconds", "How long the last run took.",
          std::chrono::duration<double>(run.End - run.Start).count());
    Gauge(text, "labtransfer_last_run_tests_seen", "Tests the last run listed.", run.TestsSeen);
    Gauge(text, "labtransfer_last_run_tests_copied", "Tests the last run wrote rows of.",
          run.TestsCopied);
    Gauge(text, "labtransfer_last_run_tests_failed",
          "Tests whose copy failed in the last run; the next run tries them again.",
          run.TestsFailed);
    Gauge(text, "labtransfer_last_run_rows_written", "Result rows the last run wrote.",
          run.RowsWritten);
    // Written by hand because the samples share one metric name and differ in their label: the
    // help and type lines may stand once per name, and Gauge would repeat them for each sample.
    const char* tests = "labtransfer_last_run_tests";
    text += std::string("# HELP ") + tests + " Tests of the last run by their outcome.\n";
    text += std::string("# TYPE ") + tests + " gauge\n";
    // The cast needs the outcomes to be numbered from 0 without gaps up to kAnalysisOutcomes.
    // Outcomes with a count of 0 are written too, so their series do not vanish between runs.
    for (std::size_t i = 0; i < kAnalysisOutcomes; ++i) {
        const auto outcome = static_cast<AnalysisOutcome>(i);
        text += std::string(tests) + "{outcome=\"" + OutcomeName(outcome) + "\"} " +
                std::to_string(run.Outcomes[outcome]) + "\n";
    }
    // The disagreements apart, so that an alert on any of them needs no list of words.
    const char* disagreements = "labtransfer_last_run_disagreements";
    text += std::string("# HELP ") + disagreements +
            " Tests on which the record and the laboratory disagreed in the last run, by kind.\n";
    text += std::string("# TYPE ") + disagreements + " gauge\n";
    for (std::size_t i = 0; i < kAnalysisOutcomes; ++i) {
        const auto outcome = static_cast<AnalysisOutcome>(i);
        if (IsDisagreement(outcome))
            text += std::string(disagreements) + "{kind=\"" + OutcomeName(outcome) + "\"} " +
                    std::to_string(run.Outcomes[outcome]) + "\n";
    }
    return text;
}

std::optional<double> LastCompletedInMetrics(const std::string& text) {
    // The blank ends the name, so a longer metric name that starts the same does not match; the
    // help and type lines begin with "#" and do not match either.
    const std::string prefix = std::string(kLastCompleted) + " ";
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the end of the text: find gives npos, and min
        // brings it back to the size.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with(prefix)) {
            const std::string_view value = line.substr(prefix.size());
            double seconds = 0;
            const auto [last, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The number must fill the rest of the line. A line with anything after it is passed
            // over, and the search goes on with the next one.
            if (error == std::errc() && last == value.data() + value.size())
                return seconds;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string WriteMetricsFile(const std::string& path, const RunMetrics& run) {
    // The last slash parts directory and file name. A path that ends in a slash, "/" included,
    // leaves no name and is refused below.
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path.front() != '/' || slash + 1 >= path.size())
        return "metrics not written: " + path + ": not an absolute file name";
    std::optional<double> lastCompleted;
    if (run.Completed) {
        lastCompleted = Seconds(run.End);
    } else {
        std::string previous;
        // An empty answer means the old file was read. When it was not, as on a first run, the
        // time stays unset and its metric is left out. This has to happen before the replacement
        // below, which discards the old text.
        if (platform::ReadRegularFile(path, 1 << 20, previous).empty())
            lastCompleted = LastCompletedInMetrics(previous);
    }
    // For "/run.prom" the part before the slash is empty, so the root is named outright.
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    // Readable by the collector, which runs as another user (prometheus on Debian), whatever
    // the umask of the run (the unit's 0007 would keep it out): the file holds counts and
    // times, nothing secret and nothing of a patient.
    const std::string problem = platform::ReplaceFileDurably(directory, path.substr(slash + 1),
                                                             MetricsText(run, lastCompleted), 0644);
    if (!problem.empty())
        return "metrics not written: " + path + ": " + problem;
    return {};
}
