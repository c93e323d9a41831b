// labtransfer_bench: the daily transfer against its floor, embedded and over TCP, with
// forced writes on and off, for N and 10·N tests. Run by scripts/bench.sh.
//
//   labtransfer_bench [--tests N] [--results K] [--no-tenfold] [--tenfold-forced-writes]
//                     [--work DIR] [--sql-dir DIR] [--port PORT]
//
// 10·N runs with forced writes off unless --tenfold-forced-writes: with them on it is one
// fsync-bound commit per test, ten times over, and shows nothing the N run does not.
// The measurements run in children of this program (--child-transfer, --child-floor), so
// that each one's peak resident memory is its own.

#include "bench/bench_runs.h"
#include "bench/bench_suite.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

int Usage() {
    std::cerr << "usage: labtransfer_bench [--tests N] [--results K] [--no-tenfold] "
                 "[--tenfold-forced-writes] "
                 "[--work DIR] [--sql-dir DIR] [--port PORT]\n";
    return 2;
}

int PositiveNumber(const char* text) {
    const int value = std::atoi(text);
    if (value <= 0)
        throw std::invalid_argument(std::string("not a positive number: ") + text);
    return value;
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
        if (first == "--child-transfer" && argc == 3) {
            std::cout << bench::FormatFigures(bench::MeasureTransfer(argv[2]));
            return 0;
        }
        if (first == "--child-floor" && argc == 5) {
            const bench::BenchShape shape{PositiveNumber(argv[3]), PositiveNumber(argv[4])};
            std::cout << bench::FormatFigures(bench::MeasureFloor(argv[2], shape));
            return 0;
        }

        bench::SuiteOptions options;
        options.workDir = "bench-work";
        options.sqlDir = LABTRANSFER_SQL_DIR;
        options.firebirdHome = LABTRANSFER_FIREBIRD_HOME;
        options.self = SelfPath(argv[0]);
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--no-tenfold")
                options.tenfold = false;
            else if (arg == "--tenfold-forced-writes")
                options.tenfoldForcedWrites = true;
            else if (arg == "--tests" && hasValue)
                options.shape.tests = PositiveNumber(argv[++i]);
            else if (arg == "--results" && hasValue)
                options.shape.results = PositiveNumber(argv[++i]);
            else if (arg == "--work" && hasValue)
                options.workDir = argv[++i];
            else if (arg == "--sql-dir" && hasValue)
                options.sqlDir = argv[++i];
            else if (arg == "--port" && hasValue)
                options.serverPort = PositiveNumber(argv[++i]);
            else
                return Usage();
        }
        return bench::RunSuite(options, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "labtransfer_bench: " << error.what() << "\n";
        return 1;
    }
}
