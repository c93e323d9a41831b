// labtransfer_bench: the daily transfer against its floor, embedded and over TCP, with
// forced writes on and off, for N and 10·N tests, and over TCP through a relay that delays
// every chunk D ms each way. Run by scripts/bench.sh.
//
//   labtransfer_bench [--tests N] [--results K] [--no-tenfold] [--tenfold-forced-writes]
//                     [--delays MS,MS,...|none] [--delay-tests N] [--delayed-only]
//                     [--look-back-tests N] [--look-back-only|--no-look-back]
//                     [--report-runs N] [--report-rows-only|--no-report-rows]
//                     [--results-sweep K,K,...]
//                     [--work DIR] [--sql-dir DIR] [--port PORT]
//   labtransfer_bench --relay SERVER_PORT DELAY_MS SECONDS
//
// The relayed rows (default delays 0, 0.5 and 2 ms, 500 tests) count the request/response
// exchanges per copied test; --delayed-only skips the embedded and plain TCP rows.
// The look-back row (N tests a day, default 500) spreads the tests over the server's day and
// the 7 before it, copies the 7 earlier days unmeasured, then measures, through a relay of
// 0.5 ms in front of each database, a run over the new day alone against a run over all 8:
// exchanges per copied test and per already-copied test, the patient server's apart.
// --look-back-only runs that row alone, --no-look-back leaves it out.
// The report rows (N tests, embedded and over TCP, forced writes off) run the nightly run's
// options without a report, with a report written to a file, and as a dry run with its report,
// each --report-runs times (default 3) in alternation, and compare the medians: a report
// within 5 % of no report, a dry run no longer than the run. The relayed rows then also run
// once with a report at their first delay and show its round trips per copied test beside
// those without. --report-rows-only runs the report rows alone (not the relayed one),
// --no-report-rows leaves them all out.
// --results-sweep K,K,... runs the relayed rows alone (no run with a report), once for tests of
// each of those numbers of results, on --delay-tests tests (default 100 here: a test of 64
// results copied row by row costs some 200 exchanges), and judges the exchanges per copied
// test at each size.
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
// those names add.

#include "bench/bench_runs.h"
#include "bench/bench_suite.h"

#include "bench/delay_relay.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

int Usage() {
    std::cerr << "usage: labtransfer_bench [--tests N] [--results K] [--no-tenfold] "
                 "[--tenfold-forced-writes] [--delays MS,MS,...|none] [--delay-tests N] "
                 "[--delayed-only] [--look-back-tests N] [--look-back-only|--no-look-back] "
                 "[--report-runs N] [--report-rows-only|--no-report-rows] "
                 "[--results-sweep K,K,...] [--work DIR] [--sql-dir DIR] [--port PORT]\n"
                 "       labtransfer_bench --relay SERVER_PORT DELAY_MS SECONDS\n";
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

/// The relayed rows of a results sweep run on this many tests unless --delay-tests says.
constexpr int kSweepDelayTests = 100;

/// One number of results per test, refused with its text when it is not one.
int ResultsPerTest(const std::string& text) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value <= 0 || value > 1000)
        throw std::invalid_argument("not a number of results per test (1 to 1000): '" + text + "'");
    return value;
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
        if (first == "--child-floor" && argc == 5) {
            const bench::BenchShape shape{PositiveNumber(argv[3]), PositiveNumber(argv[4])};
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
        bool delayTestsGiven = false;
        bool resultsGiven = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--no-tenfold")
                options.tenfold = false;
            else if (arg == "--tenfold-forced-writes")
                options.tenfoldForcedWrites = true;
            else if (arg == "--tests" && hasValue)
                options.shape.tests = PositiveNumber(argv[++i]);
            else if (arg == "--results" && hasValue) {
                options.shape.results = PositiveNumber(argv[++i]);
                resultsGiven = true;
            } else if (arg == "--delays" && hasValue)
                options.delaysMs = DelayList(argv[++i]);
            else if (arg == "--delay-tests" && hasValue) {
                options.delayTests = PositiveNumber(argv[++i]);
                delayTestsGiven = true;
            } else if (arg == "--results-sweep" && hasValue)
                options.resultsSweep = CommaList(argv[++i], ResultsPerTest);
            else if (arg == "--delayed-only")
                options.onlyDelayed = true;
            else if (arg == "--look-back-tests" && hasValue)
                options.lookBackTests = PositiveNumber(argv[++i]);
            else if (arg == "--look-back-only")
                options.onlyLookBack = true;
            else if (arg == "--no-look-back")
                options.lookBack = false;
            else if (arg == "--report-runs" && hasValue)
                options.reportRuns = PositiveNumber(argv[++i]);
            else if (arg == "--report-rows-only")
                options.onlyReportRows = true;
            else if (arg == "--no-report-rows")
                options.reportRows = false;
            else if (arg == "--work" && hasValue)
                options.workDir = argv[++i];
            else if (arg == "--sql-dir" && hasValue)
                options.sqlDir = argv[++i];
            else if (arg == "--port" && hasValue)
                options.serverPort = PositiveNumber(argv[++i]);
            else
                return Usage();
        }
        const int onlyOnes = options.onlyDelayed + options.onlyLookBack + options.onlyReportRows;
        if ((options.onlyLookBack && !options.lookBack) ||
            (options.onlyReportRows && !options.reportRows) || onlyOnes > 1)
            return Usage();
        if (!options.resultsSweep.empty()) {
            if (options.onlyLookBack || options.onlyReportRows)
                throw std::invalid_argument("--results-sweep runs the relayed rows alone; it "
                                            "cannot go with --look-back-only or "
                                            "--report-rows-only");
            if (resultsGiven)
                throw std::invalid_argument("--results-sweep gives the numbers of results; "
                                            "--results cannot go with it");
            if (options.delaysMs.empty())
                throw std::invalid_argument("--results-sweep runs the relayed rows, which "
                                            "--delays none leaves out");
            if (!delayTestsGiven)
                options.delayTests = kSweepDelayTests;
        }
        return bench::RunSuite(options, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "labtransfer_bench: " << error.what() << "\n";
        return 1;
    }
}
