#pragma once
// The benchmark as a whole: a table of rows, each a kind of measurement that prints its own
// table and adds its targets; the targets of every row that ran are printed at the end.
// The rows: a night of N tests (embedded and over TCP, forced writes on and off, at each
// number of results asked, the transfer against its floor); the nightly run with a report
// and as a dry run against the run without; the TCP run again through a relay that delays
// each chunk as a network between two buildings would; the relayed copy at each size of test
// of the sweep; a period of a year (copy, floor and the rerun over it); a run that looks back
// over days already copied against one over the new day alone.

#include "bench/bench_data.h"

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace bench {

/// What a benchmark run covers.
struct SuiteOptions {
    /// The night: N tests, measured once for each number of results per test.
    int nightTests = 2000;
    std::vector<int> nightResults = {10, 20};
    bool tenfold = true; ///< also measure 10·N tests (at the first number of results)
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
    /// The sweep: the relayed copy alone (no floor) at each of these numbers of results per
    /// test, sweepTests tests each, at every delay.
    std::vector<int> sweepResults = {10, 64, 65, 128, 256};
    int sweepTests = 100;
    /// The period: each of these numbers of tests spread over periodDays days that end with
    /// the server's day, copied, put in by the floor, and copied again when all is there.
    std::vector<int> periodTests = {10000, 100000};
    int periodDays = 365;
    /// The look-back row: N tests a day over the server's day and the 7 before it, the 7
    /// copied first, then a run over the new day alone against one over all 8, through a
    /// relay in front of each database.
    int lookBackTests = 500; ///< N, the tests of each day
    /// The report rows: N tests of the night, embedded and over TCP, forced writes off, the
    /// nightly run without a report, with one written to a file, and as a dry run with its
    /// report, each reportRuns times in alternation, the medians compared; and through the
    /// relay, the round trips of a run with a report beside those of one without.
    int reportRuns = 3;
    /// The rows that run, by name (RowNames); every row unless told.
    std::set<std::string> rows;
};

/// The names of the benchmark's rows, in the order they run.
std::vector<std::string> RowNames();

/// Runs the rows asked for and prints their tables and the targets; returns 0 when every
/// measurement did what it should (targets missed do not change it).
int RunSuite(const SuiteOptions& options, std::ostream& out);

} // namespace bench
