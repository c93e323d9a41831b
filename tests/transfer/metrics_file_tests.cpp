// The metrics file: the text format prometheus-node-exporter's textfile collector reads, the
// time of the last completed run carried over a failed run, and a file replaced whole.

#include "transfer/metrics_file.h"

#include "fixture.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono;

RunMetrics ACompletedRun() {
    RunMetrics run;
    run.Start = system_clock::time_point(seconds(1'800'000'000));
    run.End = run.Start + milliseconds(2500);
    run.ExitStatus = 0;
    run.Completed = true;
    run.TestsSeen = 12;
    run.TestsCopied = 8;
    run.TestsFailed = 0;
    run.RowsWritten = 80;
    run.Outcomes.Add(AnalysisOutcome::NoCard);
    run.Outcomes.Add(AnalysisOutcome::NoCard);
    run.Outcomes.Add(AnalysisOutcome::ValuesDiffer);
    return run;
}

/// The samples of a metrics text by name and labels, after checking every line against the
/// text format: a HELP and a TYPE line before the first sample of each name, and samples of
/// the form NAME{LABEL="VALUE",...} NUMBER.
std::map<std::string, std::string> Samples(const std::string& text) {
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
    static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*"(,[a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*")*\})? (-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?))");
    std::map<std::string, std::string> samples;
    std::set<std::string> helped, typed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            EXPECT_TRUE(helped.insert(m[1]).second) << "HELP twice: " << line;
        } else if (std::regex_match(line, m, type)) {
            EXPECT_TRUE(helped.contains(m[1])) << "TYPE before HELP: " << line;
            EXPECT_TRUE(typed.insert(m[1]).second) << "TYPE twice: " << line;
        } else if (std::regex_match(line, m, sample)) {
            EXPECT_TRUE(typed.contains(m[1])) << "a sample before its TYPE: " << line;
            samples[m[1].str() + m[2].str()] = m[4];
        } else {
            ADD_FAILURE() << "not a line of the text format: '" << line << "'";
        }
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return samples;
}

TEST(MetricsFile, TheRunIsToldInTheTextFormat) {
    const std::map<std::string, std::string> samples =
        Samples(MetricsText(ACompletedRun(), 1'800'000'002.5));
    const std::pair<const char*, const char*> expected[] = {
        {"labtransfer_last_run_start_timestamp_seconds", "1800000000"},
        {"labtransfer_last_run_end_timestamp_seconds", "1800000002.5"},
        {"labtransfer_last_completed_run_timestamp_seconds", "1800000002.5"},
        {"labtransfer_last_run_exit_status", "0"},
        {"labtransfer_last_run_duration_seconds", "2.5"},
        {"labtransfer_last_run_tests_seen", "12"},
        {"labtransfer_last_run_tests_copied", "8"},
        {"labtransfer_last_run_tests_failed", "0"},
        {"labtransfer_last_run_rows_written", "80"},
        {"labtransfer_last_run_tests{outcome=\"no-card\"}", "2"},
        {"labtransfer_last_run_tests{outcome=\"initials\"}", "0"},
        {"labtransfer_last_run_tests{outcome=\"lab-type-unknown\"}", "0"},
        {"labtransfer_last_run_tests{outcome=\"values-differ\"}", "1"},
        {"labtransfer_last_run_disagreements{kind=\"values-differ\"}", "1"},
        {"labtransfer_last_run_disagreements{kind=\"not-in-laboratory\"}", "0"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(samples.count(name) ? samples.at(name) : "<none>", value) << name;
    // Each disagreement once more, apart: one gauge an alert can sum.
    EXPECT_EQ(samples.size(), 9 + kAnalysisOutcomes + 4);
}

// The words of the outcome label are what dashboards and alerts select on, and the same words
// head the report's outcome column: each outcome keeps its word, and a count of its own tells
// that the word counts that outcome and no other.
TEST(MetricsFile, EachOutcomeIsCountedUnderItsOwnWord) {
    const char* const words[] = {
        "copied",
        "late-results",
        "present",
        "no-card",
        "initials",
        "bad-card",
        "bad-type",
        "type-unknown",
        "indicators-unknown",
        "no-results",
        "failed",
        "lab-type-unknown",
        // What the comparison with the laboratory found, also counted apart by kind.
        "values-differ",
        "results-extra",
        "results-missing",
        "not-in-laboratory",
    };
    RunMetrics run = ACompletedRun();
    run.Outcomes = {};
    for (std::size_t i = 0; i < kAnalysisOutcomes; ++i)
        for (std::size_t n = 0; n <= i; ++n)
            run.Outcomes.Add(static_cast<AnalysisOutcome>(i));
    const std::string prefix = "labtransfer_last_run_tests{outcome=\"", suffix = "\"}";
    std::map<std::string, std::string> byWord;
    for (const auto& [name, value] : Samples(MetricsText(run, 1'800'000'002.5)))
        if (name.starts_with(prefix) && name.ends_with(suffix))
            byWord[name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())] = value;
    ASSERT_EQ(byWord.size(), std::size(words)) << "an outcome the test does not name";
    for (std::size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(byWord.count(words[i]) ? byWord.at(words[i]) : "<none>", std::to_string(i + 1))
            << words[i];
}

TEST(MetricsFile, PromtoolAcceptsTheFileWhereItIsInstalled) {
    testsupport::TempDir dir;
    const std::string file = dir.File("labtransfer.prom");
    ASSERT_EQ(WriteMetricsFile(file, ACompletedRun()), "");
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package); the text "
                        "format is checked by TheRunIsToldInTheTextFormat";
    EXPECT_EQ(std::system(("promtool check metrics < '" + file + "'").c_str()), 0);
}

TEST(MetricsFile, AFailedRunKeepsTheTimeOfTheLastCompletedOne) {
    testsupport::TempDir dir;
    const std::string file = dir.File("labtransfer.prom");
    ASSERT_EQ(WriteMetricsFile(file, ACompletedRun()), "");
    RunMetrics failed;
    failed.Start = system_clock::time_point(seconds(1'800'086'400));
    failed.End = failed.Start + seconds(3);
    failed.ExitStatus = 1;
    ASSERT_EQ(WriteMetricsFile(file, failed), "");
    const std::map<std::string, std::string> samples = Samples(testsupport::ReadFile(file));
    EXPECT_EQ(samples.at("labtransfer_last_run_exit_status"), "1");
    EXPECT_EQ(samples.at("labtransfer_last_completed_run_timestamp_seconds"), "1800000002.5");
    EXPECT_EQ(samples.at("labtransfer_last_run_tests_seen"), "0");

    // Without any completed run on record the metric is left out rather than made up.
    testsupport::TempDir fresh;
    ASSERT_EQ(WriteMetricsFile(fresh.File("labtransfer.prom"), failed), "");
    EXPECT_EQ(Samples(testsupport::ReadFile(fresh.File("labtransfer.prom")))
                  .count("labtransfer_last_completed_run_timestamp_seconds"),
              0u);
}

TEST(MetricsFile, TheCollectorOfAnotherUserCanReadItWhateverTheUmask) {
    // The unit's UMask=0007 and a hand run's 077 alike; the file holds no secret.
    for (const mode_t umask : {mode_t{077}, mode_t{0}}) {
        testsupport::TempDir dir;
        const std::string file = dir.File("labtransfer.prom");
        {
            const testsupport::ScopedUmask mask(umask);
            ASSERT_EQ(WriteMetricsFile(file, ACompletedRun()), "");
        }
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u) << "umask " << std::oct << umask;
    }
}

TEST(MetricsFile, AFileThatCannotBeWrittenIsAWarning) {
    testsupport::TempDir dir;
    const std::string missing = dir.File("no/such/folder/labtransfer.prom");
    const std::string warning = WriteMetricsFile(missing, ACompletedRun());
    EXPECT_EQ(warning.rfind("metrics not written: " + missing + ": ", 0), 0u) << warning;
    EXPECT_NE(WriteMetricsFile("labtransfer.prom", ACompletedRun()), "");
}

} // namespace
