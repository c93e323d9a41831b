#pragma once
// The benchmark as a whole: data sets of N and 10·N tests, each measured embedded and over
// TCP, with forced writes on and off, the transfer against its floor; the TCP run again
// through a relay that delays each chunk as a network between two buildings would; a run
// that looks back over days already copied against one over the new day alone; the nightly
// run with a report and as a dry run against the run without; the targets.

#include "bench/bench_data.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

/// What a benchmark run covers.
struct SuiteOptions {
    BenchShape shape;    ///< the smaller data set; the larger one has 10·N tests
    bool tenfold = true; ///< also measure 10·N tests
    /// Also 10·N with forced writes on: fsync-bound, about 25 minutes here, so asked for.
    bool tenfoldForcedWrites = false;
    std::string workDir;    ///< databases, the private engine root, logs
    std::string sqlDir;     ///< lab.sql and patient.sql
    std::string engineRoot; ///< the embedded engine's configuration root (FIREBIRD)
    std::string serverHost = "127.0.0.1";
    int serverPort = 3050; ///< TCP part, when a server answers there
    std::string self;      ///< this program, re-executed for each measurement
    /// The TCP measurement again through the delay relay, once per delay (ms each way), on
    /// a data set of its own size (round trips make these runs long); none when empty.
    std::vector<double> delaysMs = {0, 0.5, 2};
    int delayTests = 500;
    bool onlyDelayed = false; ///< skip the embedded and plain TCP rows
    /// The relayed rows alone, once for each of these numbers of results per test (in place
    /// of shape.results), without their runs with a report; empty: the suite as asked above.
    std::vector<int> resultsSweep;
    /// The look-back row: N tests a day over the server's day and the 7 before it, the 7
    /// copied first, then a run over the new day alone against one over all 8, through a
    /// relay in front of each database.
    bool lookBack = true;
    int lookBackTests = 500;   ///< N, the tests of each day
    bool onlyLookBack = false; ///< the look-back row alone
    /// The report rows: N tests, embedded and over TCP, forced writes off, the nightly run
    /// without a report, with one written to a file, and as a dry run with its report, each
    /// reportRuns times in alternation, the medians compared; and through the relay, the
    /// round trips of a run with a report beside those of one without.
    bool reportRows = true;
    int reportRuns = 3;
    bool onlyReportRows = false; ///< the report rows alone, the relayed one left out too
};

/// Runs every measurement and prints the table and the targets; returns 0 when every
/// measurement copied what it should (targets missed do not change it).
int RunSuite(const SuiteOptions& options, std::ostream& out);

} // namespace bench
