// labtransfer_bench: the daily transfer against its floor, embedded and over TCP, with
// forced writes off and on, over TCP through a relay that delays every chunk D ms each way,
// and over a period of a year. Run by scripts/bench.sh.
//
//   labtransfer_bench [--only ROW,...] [--without ROW,...]
//                     [--tests N] [--results K,K,...] [--no-tenfold] [--tenfold-forced-writes]
//                     [--delays MS,MS,...|none] [--delay-tests N]
//                     [--results-sweep K,K,...] [--sweep-tests N]
//                     [--period-tests N,N,...] [--period-days D]
//                     [--look-back-tests N] [--report-runs N]
//                     [--delayed-only] [--look-back-only|--no-look-back]
//                     [--report-rows-only|--no-report-rows]
//                     [--work DIR] [--sql-dir DIR] [--port PORT]
//   labtransfer_bench --relay SERVER_PORT DELAY_MS SECONDS
//
// The rows, in the order they run (--only and --without take their names; each is one entry
// of the suite's table, bench/bench_suite.cpp):
//   night      N tests (default 2000) at each number of results (default 10 and 20), and
//              10·N at the first, embedded and over TCP, forced writes off and on: the
//              transfer against its floor, wall time, processor time and context switches.
//   report     the nightly run's options without a report, with a report written to a file,
//              and as a dry run with its report, --report-runs times each (default 3) in
//              alternation, the medians compared.
//   relayed    the transfer and its floor through the relay at each delay (default 0, 0.5 and
//              2 ms, 500 tests), counting exchanges per copied test, and a run with a report
//              at the first delay beside them.
//   sweep      the relayed transfer alone at each size of test (default 10, 64, 65, 128 and
//              256 results, 100 tests each): its exchanges per copied test at each size.
//   period     N tests (default 10,000 and 100,000) spread over 365 days, embedded and over
//              TCP: the copy, its floor, and the rerun over the copied period.
//   look-back  500 tests a day over 8 days, the 7 earlier ones copied first, a run over the
//              new day alone against one over all 8, through a relay in front of each
//              database: exchanges per copied and per already-copied test.
// The older flags stay: --delayed-only (the relayed row alone), --look-back-only,
// --no-look-back, --report-rows-only, --no-report-rows (the relayed row's run with a report
// too), and --results-sweep K,K,... (the sweep alone at those sizes, on --delay-tests tests
// when given).
// --relay runs the relay alone in front of a server on 127.0.0.1:SERVER_PORT for SECONDS,
// for measuring by hand (DailyTransfer with a Reg.INI naming the relay's port): it prints
// its port, then the exchanges it counted when it stops.
//
// 10·N runs with forced writes off unless --tenfold-forced-writes: with them on it is one
// fsync-bound commit per test, ten times over, and shows nothing the N run does not.
// The measurements run in children of this program (--child-transfer, --child-floor), so
// that each one's peak resident memory is its own; --child-transfer INI FIRST LAST runs the
// nightly run's options over the period from FIRST to LAST days before the server's day, and
// --report FILE and --dry-run after INI (and the period) add what DailyTransfer's arguments of
// those names add; --child-floor INI N K DAYS writes the N·K rows of N tests spread over DAYS.

#include "bench/bench_runs.h"
#include "bench/bench_suite.h"

#include "bench/delay_relay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: labtransfer_bench [--only ROW,...] [--without ROW,...] [--tests N] "
                 "[--results K,K,...] [--no-tenfold] [--tenfold-forced-writes] "
                 "[--delays MS,MS,...|none] [--delay-tests N] [--results-sweep K,K,...] "
                 "[--sweep-tests N] [--period-tests N,N,...] [--period-days D] "
                 "[--look-back-tests N] [--report-runs N] [--delayed-only] "
                 "[--look-back-only|--no-look-back] [--report-rows-only|--no-report-rows] "
                 "[--work DIR] [--sql-dir DIR] [--port PORT]\n"
                 "       labtransfer_bench --relay SERVER_PORT DELAY_MS SECONDS\n"
                 "rows:";
    for (const std::string& row : bench::RowNames())
        std::cerr << " " << row;
    std::cerr << "\n";
    return 2;
}

int PositiveNumber(const char* text) {
    const int value = std::atoi(text);
    if (value <= 0)
        throw std::invalid_argument(std::string("not a positive number: ") + text);
    return value;
}

int DaysBack(const char* text) {
    const int value = std::atoi(text);
    if (value < 0 || value > 366 || (value == 0 && std::string_view(text) != "0"))
        throw std::invalid_argument(std::string("not a number of days (0 to 366): ") + text);
    return value;
}

double DelayMs(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::logic_error&) {
        used = 0; // not a number at all: refused below with its text
    }
    if (used == 0 || used != text.size() || value < 0 || value > 1000)
        throw std::invalid_argument("not a delay in ms (0 to 1000): " + text);
    return value;
}

/// A whole number from 1 to `most`, refused as not `what`, with its text, when it is not one.
int WholeNumber(const std::string& text, int most, const std::string& what) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value <= 0 || value > most)
        throw std::invalid_argument("not " + what + ": '" + text + "'");
    return value;
}

/// One number of results per test.
int ResultsPerTest(const std::string& text) {
    return WholeNumber(text, 1000, "a number of results per test (1 to 1000)");
}

/// A comma-separated list, each item read by `item`, which refuses a bad one.
template <typename T>
std::vector<T> CommaList(const std::string& text, T (*item)(const std::string&)) {
    std::vector<T> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(item(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

/// One number of tests of a period.
int TestsOfAPeriod(const std::string& text) {
    return WholeNumber(text, std::numeric_limits<int>::max(), "a number of tests");
}

/// A row's name, refused when the suite has no row of that name.
std::string RowName(const std::string& text) {
    const std::vector<std::string> names = bench::RowNames();
    if (std::find(names.begin(), names.end(), text) == names.end())
        throw std::invalid_argument("no row named '" + text + "'");
    return text;
}

std::vector<double> DelayList(const std::string& text) {
    if (text == "none")
        return {};
    return CommaList(text, DelayMs);
}

int RunRelay(const char* serverPort, const char* delayMs, const char* seconds) {
    const auto delay = std::chrono::microseconds(static_cast<long long>(DelayMs(delayMs) * 1000));
    bench::DelayRelay relay(PositiveNumber(serverPort), delay,
                            std::chrono::seconds(PositiveNumber(seconds)),
                            "labtransfer_relay_exchanges");
    std::cout << "relay on 127.0.0.1/" << relay.Port() << " to 127.0.0.1/" << serverPort << ", "
              << delayMs << " ms each way, for " << seconds << " s" << std::endl;
    relay.Wait();
    std::cout << "exchanges: " << relay.Exchanges() << std::endl;
    return 0;
}

/// --child-transfer INI [FIRST LAST] [--report FILE] [--dry-run]: one measured run, its
/// figures on standard output.
int ChildTransfer(const std::vector<std::string_view>& args) {
    const std::string ini(args[0]);
    std::optional<bench::DaysBack> period;
    std::size_t i = 1;
    if (i + 1 < args.size() && !args[i].starts_with("--")) {
        period = bench::DaysBack{DaysBack(args[i].data()), DaysBack(args[i + 1].data())};
        i += 2;
    }
    bench::TransferVariant variant;
    for (; i < args.size(); ++i) {
        if (args[i] == "--report" && i + 1 < args.size())
            variant.reportFile = args[++i];
        else if (args[i] == "--dry-run")
            variant.dryRun = true;
        else
            return Usage();
    }
    std::cout << bench::FormatFigures(bench::MeasureTransfer(ini, period, variant));
    return 0;
}

std::string SelfPath(const char* argv0) {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(argv0);
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string_view first = argc > 1 ? argv[1] : "";
        if (first == "--child-transfer" && argc >= 3)
            return ChildTransfer({argv + 2, argv + argc});
        if (first == "--child-floor" && argc == 6) {
            const bench::BenchShape shape{PositiveNumber(argv[3]), PositiveNumber(argv[4]),
                                          PositiveNumber(argv[5])};
            std::cout << bench::FormatFigures(bench::MeasureFloor(argv[2], shape));
            return 0;
        }

        if (first == "--relay" && argc == 5)
            return RunRelay(argv[2], argv[3], argv[4]);

        bench::SuiteOptions options;
        options.workDir = "bench-work";
        options.sqlDir = LABTRANSFER_SQL_DIR;
        options.engineRoot = LABTRANSFER_ENGINE_ROOT;
        options.self = SelfPath(argv[0]);
        std::set<std::string> only, without;
        std::optional<int> delayTests;
        bool sweepGiven = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--only" && hasValue)
                for (const std::string& row : CommaList(argv[++i], RowName))
                    only.insert(row);
            else if (arg == "--without" && hasValue)
                for (const std::string& row : CommaList(argv[++i], RowName))
                    without.insert(row);
            else if (arg == "--no-tenfold")
                options.tenfold = false;
            else if (arg == "--tenfold-forced-writes")
                options.tenfoldForcedWrites = true;
            else if (arg == "--tests" && hasValue)
                options.nightTests = PositiveNumber(argv[++i]);
            else if (arg == "--results" && hasValue)
                options.nightResults = CommaList(argv[++i], ResultsPerTest);
            else if (arg == "--delays" && hasValue)
                options.delaysMs = DelayList(argv[++i]);
            else if (arg == "--delay-tests" && hasValue)
                delayTests = PositiveNumber(argv[++i]);
            else if (arg == "--results-sweep" && hasValue) {
                options.sweepResults = CommaList(argv[++i], ResultsPerTest);
                sweepGiven = true;
            } else if (arg == "--sweep-tests" && hasValue)
                options.sweepTests = PositiveNumber(argv[++i]);
            else if (arg == "--period-tests" && hasValue)
                options.periodTests = CommaList(argv[++i], TestsOfAPeriod);
            else if (arg == "--period-days" && hasValue)
                options.periodDays = DaysBack(argv[++i]) + 1;
            else if (arg == "--delayed-only")
                only.insert("relayed");
            else if (arg == "--look-back-tests" && hasValue)
                options.lookBackTests = PositiveNumber(argv[++i]);
            else if (arg == "--look-back-only")
                only.insert("look-back");
            else if (arg == "--no-look-back")
                without.insert("look-back");
            else if (arg == "--report-runs" && hasValue)
                options.reportRuns = PositiveNumber(argv[++i]);
            else if (arg == "--report-rows-only")
                only.insert("report");
            else if (arg == "--no-report-rows")
                without.insert("report");
            else if (arg == "--work" && hasValue)
                options.workDir = argv[++i];
            else if (arg == "--sql-dir" && hasValue)
                options.sqlDir = argv[++i];
            else if (arg == "--port" && hasValue)
                options.serverPort = PositiveNumber(argv[++i]);
            else
                return Usage();
        }
        if (delayTests)
            options.delayTests = *delayTests;
        // As before: a sweep given runs alone, on --delay-tests tests when given.
        if (sweepGiven) {
            only.insert("sweep");
            if (delayTests)
                options.sweepTests = *delayTests;
        }
        for (const std::string& row : bench::RowNames())
            if ((only.empty() || only.count(row) > 0) && without.count(row) == 0)
                options.rows.insert(row);
        if (options.rows.empty())
            throw std::invalid_argument("no row is left to run");
        return bench::RunSuite(options, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "labtransfer_bench: " << error.what() << "\n";
        return 1;
    }
}
