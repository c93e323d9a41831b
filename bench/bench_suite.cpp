#include "bench/bench_suite.h"

#include "bench/bench_process.h"
#include "bench/bench_runs.h"
#include "bench/delay_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace bench {

namespace {

/// The user the data grants role DOK to, as the server tests' private server names it.
constexpr const char* kBenchUser = "LABUSER";

using Clock = std::chrono::steady_clock;

struct Place {
    std::string name;               ///< "embedded" or "tcp"
    std::string prefix;             ///< put before a file's path to name the database
    EnvironmentChanges environment; ///< credentials, the relay's counter
};

struct Row {
    std::string place;
    bool forcedWrites = false;
    int tests = 0;
    long long expectedRows = 0;
    RunFigures transfer;
    long transferRssKb = 0;
    RunFigures floor;
    long floorRssKb = 0;
};

struct DataSet {
    BenchShape shape;
    fs::path lab;
    fs::path patient;
};

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

/// The owner's tools on the embedded engine, which trusts the user name and wants no
/// password.
const EnvironmentChanges kOwnerTools = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", std::nullopt}};

void RunTool(const std::vector<std::string>& argv, const fs::path& log) {
    const ChildResult result = RunChild(argv, kOwnerTools, log.string());
    if (result.exitCode != 0)
        throw std::runtime_error(argv[0] + " failed; see " + log.string());
}

void SetForcedWrites(const fs::path& database, bool on, const fs::path& log) {
    RunTool({"gfix", "-write", on ? "sync" : "async", database.string()}, log);
}

DataSet BuildDataSet(const BenchShape& shape, const fs::path& dir, const fs::path& sqlDir) {
    fs::create_directories(dir);
    const fs::path log = dir / "build.log";
    fs::remove(log);
    DataSet data{shape, dir / "lab.fdb", dir / "patient.fdb"};
    const struct {
        const char* schema;
        fs::path file;
        std::string fill;
    } databases[] = {
        {"lab.sql", data.lab, LabFillScript(shape)},
        {"patient.sql", data.patient, PatientFillScript(shape)},
    };
    for (const auto& db : databases) {
        fs::remove(db.file);
        const fs::path create = dir / (db.file.stem().string() + "_create.sql");
        WriteFile(create, "CREATE DATABASE '" + db.file.string() +
                              "' DEFAULT CHARACTER SET WIN1251;\n"
                              "INPUT '" +
                              (sqlDir / db.schema).string() +
                              "';\n"
                              "GRANT DOK TO " +
                              kBenchUser + ";\nCOMMIT;\n");
        RunTool({"isql-fb", "-b", "-q", "-i", create.string()}, log);
        // Filling is not what is measured: no fsync per page while it runs.
        SetForcedWrites(db.file, false, log);
        const fs::path fill = dir / (db.file.stem().string() + "_fill.sql");
        WriteFile(fill, db.fill);
        RunTool({"isql-fb", "-b", "-q", "-i", fill.string(), db.file.string()}, log);
    }
    return data;
}

bool ServerAnswers(const std::string& host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool answers = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
                         connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

void WriteRegIni(const fs::path& file, const std::string& patient, const std::string& lab) {
    WriteFile(file, "[options]\nDBPath=" + patient + "\nDBPath_lab=" + lab + "\n");
}

RunFigures RunMeasurement(const std::vector<std::string>& argv, const Place& place, long& rssKb,
                          const fs::path& log) {
    const ChildResult result = RunChild(argv, place.environment);
    RunFigures figures;
    if (result.exitCode != 0 || !ParseFigures(result.output, figures))
        throw std::runtime_error("measurement " + argv[1] + " failed (exit " +
                                 std::to_string(result.exitCode) + "): " + result.output + " see " +
                                 log.string());
    rssKb = result.peakRssKb;
    return figures;
}

Row MeasureOne(const SuiteOptions& options, const DataSet& data, const Place& place,
               bool forcedWrites, const fs::path& runDir) {
    fs::remove_all(runDir);
    fs::create_directories(runDir);
    const fs::path log = runDir / "run.log";
    // Fresh copies for both measurements: each starts from the same files, and the
    // transfer's lab copy is only read.
    const fs::path lab = runDir / "lab.fdb";
    const fs::path patient = runDir / "patient.fdb";
    const fs::path floorPatient = runDir / "floor_patient.fdb";
    fs::copy_file(data.lab, lab);
    fs::copy_file(data.patient, patient);
    fs::copy_file(data.patient, floorPatient);
    for (const fs::path& file : {lab, patient, floorPatient})
        SetForcedWrites(file, forcedWrites, log);

    const fs::path transferIni = runDir / "transfer.ini";
    const fs::path floorIni = runDir / "floor.ini";
    WriteRegIni(transferIni, place.prefix + patient.string(), place.prefix + lab.string());
    WriteRegIni(floorIni, place.prefix + floorPatient.string(), place.prefix + lab.string());

    Row row;
    row.place = place.name;
    row.forcedWrites = forcedWrites;
    row.tests = data.shape.tests;
    row.expectedRows = static_cast<long long>(data.shape.tests) * data.shape.results;
    row.transfer = RunMeasurement({options.self, "--child-transfer", transferIni.string()}, place,
                                  row.transferRssKb, log);
    row.floor =
        RunMeasurement({options.self, "--child-floor", floorIni.string(),
                        std::to_string(data.shape.tests), std::to_string(data.shape.results)},
                       place, row.floorRssKb, log);
    return row;
}

double Ratio(const Row& row) {
    return row.transfer.seconds / row.floor.seconds;
}
double Megabytes(long kb) {
    return kb / 1024.0;
}

void PrintHeader(std::ostream& out) {
    out << "where     forced  tests    rows  transfer s   tests/s    rows/s  peak RSS  prepared"
           "   floor s  floor rows/s  transfer/floor\n";
}

void PrintRow(std::ostream& out, const Row& row) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-8s  %-6s %6d %7lld %11.3f %9.0f %9.0f %6.1f MB %9lu %9.3f %13.0f %15.2f\n",
                  row.place.c_str(), row.forcedWrites ? "on" : "off", row.tests, row.transfer.rows,
                  row.transfer.seconds, row.tests / row.transfer.seconds,
                  row.transfer.rows / row.transfer.seconds, Megabytes(row.transferRssKb),
                  row.transfer.prepared, row.floor.seconds, row.floor.rows / row.floor.seconds,
                  Ratio(row));
    out << line;
    if (row.transfer.rows != row.expectedRows || row.floor.rows != row.expectedRows ||
        row.transfer.failedAnalyses != 0)
        out << "  ! expected " << row.expectedRows << " rows; transfer copied " << row.transfer.rows
            << " (" << row.transfer.failedAnalyses << " tests failed), floor wrote "
            << row.floor.rows << "\n";
    out.flush();
}

bool RowComplete(const Row& row) {
    return row.transfer.rows == row.expectedRows && row.floor.rows == row.expectedRows &&
           row.transfer.failedAnalyses == 0;
}

/// The ways of running the report rows compare.
enum class RunKind {
    Plain,    ///< the nightly run as it runs unattended: no report
    Reported, ///< the same with a report written to a file (--report FILE)
    DryRun,   ///< a dry run with its report written to a file (--dry-run --report FILE)
};
constexpr std::size_t kRunKinds = 3;

const char* RunKindName(RunKind kind) {
    switch (kind) {
    case RunKind::Plain:
        return "run, no report";
    case RunKind::Reported:
        return "run, report to a file";
    case RunKind::DryRun:
        return "dry run, report to a file";
    }
    return "";
}

/// Lines in a file: the report's header and one line per examined test.
long LinesIn(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    long lines = 0;
    for (char c; in.get(c);)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

/// One measured run of the report rows.
struct KindRun {
    RunFigures figures;
    long reportLines = -1; ///< -1: no report asked for
    bool complete = false;
};

/// Whether a run did what it should: every test copied (a dry run: every test would be, and
/// nothing written), no failure, and one report line per listed test below the header.
bool KindRunComplete(const KindRun& run, RunKind kind, const BenchShape& shape) {
    const long long rows = static_cast<long long>(shape.tests) * shape.results;
    const RunFigures& f = run.figures;
    const bool reportRight = kind == RunKind::Plain
                                 ? run.reportLines < 0
                                 : run.reportLines == 1 + static_cast<long>(shape.tests);
    return f.rows == (kind == RunKind::DryRun ? 0 : rows) && f.rowsWritten == rows &&
           f.analysesSeen == shape.tests && f.analysesCopied == shape.tests &&
           f.failedAnalyses == 0 && reportRight;
}

/// Runs the nightly run's options once as kind asks, in fresh copies of the data set made in
/// runDir, forced writes off, so that every run starts from the same files.
KindRun MeasureKind(const SuiteOptions& options, const DataSet& data, const Place& place,
                    RunKind kind, const fs::path& runDir) {
    fs::remove_all(runDir);
    fs::create_directories(runDir);
    const fs::path log = runDir / "run.log";
    const fs::path lab = runDir / "lab.fdb";
    const fs::path patient = runDir / "patient.fdb";
    fs::copy_file(data.lab, lab);
    fs::copy_file(data.patient, patient);
    for (const fs::path& file : {lab, patient})
        SetForcedWrites(file, false, log);
    // The copies go to disk before the run, so that writing them back falls into no measured
    // part, and the report's flush to disk at the end finds no data of theirs pending.
    ::sync();
    const fs::path ini = runDir / "transfer.ini";
    WriteRegIni(ini, place.prefix + patient.string(), place.prefix + lab.string());

    std::vector<std::string> argv = {options.self, "--child-transfer", ini.string()};
    const fs::path report = runDir / "report.csv";
    if (kind != RunKind::Plain)
        argv.insert(argv.end(), {"--report", report.string()});
    if (kind == RunKind::DryRun)
        argv.push_back("--dry-run");
    KindRun run;
    long rssKb = 0;
    run.figures = RunMeasurement(argv, place, rssKb, log);
    if (kind != RunKind::Plain)
        run.reportLines = LinesIn(report);
    run.complete = KindRunComplete(run, kind, data.shape);
    return run;
}

/// The report rows of one place: every run of each kind, in the order they ran.
struct ReportRows {
    std::string place;
    BenchShape shape;
    std::array<std::vector<KindRun>, kRunKinds> runs;

    const std::vector<KindRun>& Of(RunKind kind) const {
        return runs[static_cast<std::size_t>(kind)];
    }
    bool Complete() const {
        for (const auto& kind : runs)
            for (const KindRun& run : kind)
                if (!run.complete)
                    return false;
        return true;
    }
};

double MedianSeconds(const std::vector<KindRun>& runs,
                     double RunFigures::*figure = &RunFigures::seconds) {
    std::vector<double> seconds;
    for (const KindRun& run : runs)
        seconds.push_back(run.figures.*figure);
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty())
        return 0;
    const std::size_t middle = seconds.size() / 2;
    return seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

void PrintReportRow(std::ostream& out, const ReportRows& rows, RunKind kind) {
    const std::vector<KindRun>& runs = rows.Of(kind);
    std::string each;
    for (const KindRun& run : runs) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%s%.3f", each.empty() ? "" : " ",
                      run.figures.seconds);
        each += seconds;
    }
    const KindRun& last = runs.back();
    char line[256];
    char finish[32] = "-";
    if (kind != RunKind::Plain)
        std::snprintf(finish, sizeof finish, "%.3f",
                      MedianSeconds(runs, &RunFigures::reportFinishSeconds));
    std::snprintf(line, sizeof line, "%-8s  %-26s %4zu %9.3f  %-26s %9s %10lld %12ld %12s\n",
                  rows.place.c_str(), RunKindName(kind), runs.size(), MedianSeconds(runs),
                  each.c_str(), finish, last.figures.rows, last.figures.rowsWritten,
                  last.reportLines < 0 ? "-" : std::to_string(last.reportLines).c_str());
    out << line;
    for (const KindRun& run : runs)
        if (!run.complete) {
            out << "  ! expected " << rows.shape.tests << " tests copied, "
                << static_cast<long long>(rows.shape.tests) * rows.shape.results
                << " rows written (a dry run: none in the database), no failure and "
                << (kind == RunKind::Plain ? std::string("no report")
                                           : std::to_string(rows.shape.tests + 1) + " report lines")
                << "; a run copied " << run.figures.analysesCopied << " with "
                << run.figures.failedAnalyses << " failed, " << run.figures.rowsWritten
                << " rows written, " << run.figures.rows << " in the database, " << run.reportLines
                << " report lines\n";
            break;
        }
    out.flush();
}

/// Medians' ratio of two kinds of run at one place.
double MedianRatio(const ReportRows& rows, RunKind measured, RunKind against) {
    return MedianSeconds(rows.Of(measured)) / MedianSeconds(rows.Of(against));
}

/// The report rows of every place: each round runs the dry run first, then the run without a
/// report and the run with one, those two in turn first, so that a drift in the machine's load
/// weighs on both alike.
std::vector<ReportRows> MeasureReportRows(const SuiteOptions& options, const DataSet& data,
                                          const std::vector<Place>& places, const fs::path& work,
                                          std::ostream& out) {
    out << "\na report and a dry run: the nightly run's options, " << data.shape.tests
        << " tests of " << data.shape.results
        << " results, forced writes off, fresh copies of the databases for each run;\n"
           "each round runs the dry run first, then the run without a report and the one with "
           "it (in turn first); "
        << options.reportRuns << (options.reportRuns == 1 ? " round" : " rounds")
        << ", the median of each kind;\n\"finish s\" is the median of the part of \"median s\" "
           "that the report's last write, its flush to disk and its close take\n";
    char header[256];
    std::snprintf(header, sizeof header, "%-8s  %-26s %4s %9s  %-26s %9s %10s %12s %12s\n", "where",
                  "run", "runs", "median s", "seconds of each run", "finish s", "rows after",
                  "rows written", "report lines");
    out << header;
    std::vector<ReportRows> all;
    for (const Place& place : places) {
        ReportRows rows;
        rows.place = place.name;
        rows.shape = data.shape;
        for (int round = 0; round < options.reportRuns; ++round) {
            const RunKind second = round % 2 == 0 ? RunKind::Plain : RunKind::Reported;
            const RunKind third = round % 2 == 0 ? RunKind::Reported : RunKind::Plain;
            for (const RunKind kind : {RunKind::DryRun, second, third})
                rows.runs[static_cast<std::size_t>(kind)].push_back(
                    MeasureKind(options, data, place, kind, work / "run"));
        }
        for (const RunKind kind : {RunKind::Plain, RunKind::Reported, RunKind::DryRun})
            PrintReportRow(out, rows, kind);
        char line[256];
        std::snprintf(line, sizeof line,
                      "          medians: with a report / without %.3f, dry run / run %.3f\n",
                      MedianRatio(rows, RunKind::Reported, RunKind::Plain),
                      MedianRatio(rows, RunKind::DryRun, RunKind::Plain));
        out << line;
        out.flush();
        all.push_back(std::move(rows));
    }
    return all;
}

/// One target of the report rows: the median of `kind` against the run without a report.
void PrintReportTarget(std::ostream& out, const ReportRows& rows, const char* label, RunKind kind,
                       double most, const char* after) {
    char line[320];
    const double ratio = MedianRatio(rows, kind, RunKind::Plain);
    const char* verdict = !rows.Complete() ? "not judged: a run did not do what it should"
                          : ratio <= most  ? "met"
                                           : "not met";
    std::snprintf(line, sizeof line,
                  "  %-24s %-8s %6d tests: %5.3f (at most %.2f; medians of %zu runs each: "
                  "%.3f s / %.3f s)  %s%s\n",
                  label, rows.place.c_str(), rows.shape.tests, ratio, most,
                  rows.Of(RunKind::Plain).size(), MedianSeconds(rows.Of(kind)),
                  MedianSeconds(rows.Of(RunKind::Plain)), verdict, after);
    out << line;
}

void PrintReportTargets(std::ostream& out, const std::vector<ReportRows>& all) {
    for (const ReportRows& rows : all) {
        PrintReportTarget(out, rows, "with a report / without,", RunKind::Reported, 1.05, "");
        PrintReportTarget(out, rows, "dry run / run,", RunKind::DryRun, 1.00,
                          rows.shape.tests == 5000 ? "" : " (the target is set at 5000 tests)");
    }
}

void PrintTargets(std::ostream& out, const std::vector<Row>& rows, bool tenfold) {
    char line[256];
    for (const Row& row : rows) {
        if (!row.forcedWrites)
            continue;
        const double limit = row.place == "tcp" ? 2.5 : 1.6;
        std::snprintf(line, sizeof line,
                      "  transfer/floor, %-8s forced writes on, %6d tests: %5.2f (at most %.1f)"
                      "  %s\n",
                      row.place.c_str(), row.tests, Ratio(row), limit,
                      Ratio(row) <= limit ? "met" : "not met");
        out << line;
    }
    bool fixed = true;
    for (const Row& row : rows)
        fixed = fixed && row.transfer.prepared == rows.front().transfer.prepared;
    out << "  statements prepared per run: "
        << (fixed ? std::to_string(rows.front().transfer.prepared) + " in every run  met"
                  : std::string("not the same in every run  not met"))
        << "\n";
    if (!tenfold)
        return;
    for (const Row& small : rows)
        for (const Row& large : rows)
            if (large.place == small.place && large.forcedWrites == small.forcedWrites &&
                large.tests == 10 * small.tests) {
                const double growth = Megabytes(large.transferRssKb - small.transferRssKb);
                std::snprintf(line, sizeof line,
                              "  peak RSS growth, %-8s forced writes %-3s %6d -> %6d tests: "
                              "%+5.1f MB (at most +5.0)  %s\n",
                              small.place.c_str(), small.forcedWrites ? "on" : "off", small.tests,
                              large.tests, growth, growth <= 5.0 ? "met" : "not met");
                out << line;
            }
}

/// A relayed measurement: the delay it ran at and what it measured.
struct DelayedRow {
    double delayMs = 0;
    Row row;
    /// At the first delay: the transfer again with a report written to a file, and as a dry
    /// run with its report.
    std::optional<KindRun> reported;
    std::optional<KindRun> dryRun;
};

double PerTest(const RunFigures& figures, int results) {
    const double copiedTests = static_cast<double>(figures.rows) / results;
    return copiedTests > 0 ? static_cast<double>(figures.exchanges) / copiedTests : 0;
}

void PrintReportedRelayed(std::ostream& out, const DelayedRow& delayed, int results) {
    const KindRun& reported = *delayed.reported;
    char line[256];
    std::snprintf(line, sizeof line,
                  "with a report to a file, D = %.1f ms: round trips/test %.2f (without %.2f), "
                  "transfer s %.3f (without %.3f), report lines %ld\n",
                  delayed.delayMs, PerTest(reported.figures, results),
                  PerTest(delayed.row.transfer, results), reported.figures.seconds,
                  delayed.row.transfer.seconds, reported.reportLines);
    out << line;
    // A dry run copies nothing: its exchanges are counted per test it would copy.
    const KindRun& dry = *delayed.dryRun;
    const long wouldCopy = dry.figures.analysesCopied;
    std::snprintf(line, sizeof line,
                  "a dry run with its report,  D = %.1f ms: round trips per test it would copy "
                  "%.2f, seconds %.3f, report lines %ld\n",
                  delayed.delayMs,
                  wouldCopy > 0 ? static_cast<double>(dry.figures.exchanges) / wouldCopy : 0.0,
                  dry.figures.seconds, dry.reportLines);
    out << line;
    for (const KindRun* run : {&reported, &dry})
        if (!run->complete)
            out << "  ! expected " << delayed.row.tests << " tests copied (a dry run: none in "
                << "the database), no failure and " << delayed.row.tests + 1
                << " report lines; copied " << run->figures.analysesCopied << " with "
                << run->figures.failedAnalyses << " failed, " << run->figures.rows
                << " rows in the database, " << run->reportLines << " report lines\n";
    out.flush();
}

/// How long a relay may live at most: far beyond a measurement, so that only a hung child
/// meets it, and the relay still ends by itself.
constexpr std::chrono::seconds kRelayLifetime{3600};

/// The relayed rows for tests of `results` results each, one per delay; at the first delay
/// also a run with a report and a dry run when withReport.
std::vector<DelayedRow> MeasureDelayed(const SuiteOptions& options, int results, bool withReport,
                                       const fs::path& work, std::ostream& out) {
    const BenchShape shape{options.delayTests, results};
    const DataSet data = BuildDataSet(
        shape,
        work / ("data_relayed_" + std::to_string(shape.tests) + "x" + std::to_string(results)),
        options.sqlDir);
    char line[256];
    out << "\nthrough the delay relay on 127.0.0.1 (each chunk held D ms in each direction), "
           "forced writes off, "
        << shape.tests << " tests of " << results << " results\n"
        << "delay ms  tests    rows  round trips/test  transfer s    rows/s  floor round "
           "trips/test   floor s  floor rows/s  transfer/floor\n";
    std::vector<DelayedRow> rows;
    for (const double delayMs : options.delaysMs) {
        const auto delay = std::chrono::microseconds(static_cast<long long>(delayMs * 1000));
        const DelayRelay relay(options.serverPort, delay, kRelayLifetime,
                               (work / "relay_exchanges").string());
        const Place place{"relay",
                          "127.0.0.1/" + std::to_string(relay.Port()) + ":",
                          {{kExchangeCounterVariable, relay.CounterFile()}}};
        DelayedRow delayed{delayMs, MeasureOne(options, data, place, false, work / "run"), {}, {}};
        // Round trips do not depend on the delay: one run with a report, at the first, shows
        // whether the report changes them.
        if (rows.empty() && withReport) {
            delayed.reported = MeasureKind(options, data, place, RunKind::Reported, work / "run");
            delayed.dryRun = MeasureKind(options, data, place, RunKind::DryRun, work / "run");
        }
        const Row& row = delayed.row;
        std::snprintf(line, sizeof line,
                      "%8.1f %6d %7lld %17.2f %11.3f %9.0f %23.2f %9.3f %13.0f %15.2f\n", delayMs,
                      row.tests, row.transfer.rows, PerTest(row.transfer, shape.results),
                      row.transfer.seconds, row.transfer.rows / row.transfer.seconds,
                      PerTest(row.floor, shape.results), row.floor.seconds,
                      row.floor.rows / row.floor.seconds, Ratio(row));
        out << line;
        if (!RowComplete(row))
            out << "  ! expected " << row.expectedRows << " rows; transfer copied "
                << row.transfer.rows << " (" << row.transfer.failedAnalyses
                << " tests failed), floor wrote " << row.floor.rows << "\n";
        out.flush();
        rows.push_back(std::move(delayed));
    }
    if (!rows.empty() && rows.front().reported)
        PrintReportedRelayed(out, rows.front(), shape.results);
    return rows;
}

/// The most exchanges with the servers a copied test may cost through the relay, judged at
/// the delays a network between two buildings stands for, and at every size of test up to
/// kExchangesTargetMostResults results: a test of 64 results is held to the bound a test of
/// 10 is, since a copy whose exchanges grow with the rows would make large tests the slow ones.
constexpr double kExchangesPerCopiedTest = 3;
constexpr double kExchangesTargetDelaysMs[] = {0.5, 2};
constexpr int kExchangesTargetMostResults = 64;

/// The exchanges target of one relayed row: judged at the delays and sizes it is set for,
/// shown without a verdict elsewhere.
void PrintExchangesTarget(std::ostream& out, const DelayedRow& delayed, int results) {
    const double perTest = PerTest(delayed.row.transfer, results);
    const bool judgedDelay =
        std::find(std::begin(kExchangesTargetDelaysMs), std::end(kExchangesTargetDelaysMs),
                  delayed.delayMs) != std::end(kExchangesTargetDelaysMs);
    const char* verdict = !judgedDelay ? "(the target is judged at 0.5 and 2 ms)"
                          : results > kExchangesTargetMostResults
                              ? "(the target is set for tests of up to 64 results)"
                          : !RowComplete(delayed.row)
                              ? "not judged: the run did not copy what it should"
                          : perTest <= kExchangesPerCopiedTest ? "met"
                                                               : "not met";
    char line[256];
    std::snprintf(line, sizeof line,
                  "  exchanges per copied test, %2d results, D = %.1f ms: %5.2f (at most %.0f, at "
                  "any size up to %d results)  %s\n",
                  results, delayed.delayMs, perTest, kExchangesPerCopiedTest,
                  kExchangesTargetMostResults, verdict);
    out << line;
}

void PrintDelayedTargets(std::ostream& out, const std::vector<DelayedRow>& rows, int results) {
    if (rows.empty())
        return;
    char line[256];
    for (const DelayedRow& delayed : rows)
        PrintExchangesTarget(out, delayed, results);
    const double perTest = PerTest(rows.front().row.transfer, results);
    const struct {
        double delayMs;
        double limit;
    } limits[] = {{0.5, 0.6}, {2, 0.5}};
    for (const auto& limit : limits)
        for (const DelayedRow& delayed : rows)
            if (delayed.delayMs == limit.delayMs) {
                const double ratio = Ratio(delayed.row);
                std::snprintf(line, sizeof line,
                              "  transfer/floor through the relay at D = %.1f ms: %5.2f (at most "
                              "%.1f)  %s\n",
                              limit.delayMs, ratio, limit.limit,
                              ratio <= limit.limit ? "met" : "not met");
                out << line;
            }
    if (const std::optional<KindRun>& reported = rows.front().reported) {
        const double with = PerTest(reported->figures, results);
        // Both are shown to two places; apart from the report the two runs differ only in
        // the guard's timing, a few exchanges a run.
        const bool unchanged = std::abs(with - perTest) < 0.05;
        std::snprintf(line, sizeof line,
                      "  round trips per copied test with a report: %.2f, without %.2f "
                      "(unchanged)  %s\n",
                      with, perTest,
                      !reported->complete ? "not judged: the run did not do what it should"
                      : unchanged         ? "met"
                                          : "not met");
        out << line;
    }
}

/// How far the look-back row looks back, and the delay of its relays.
constexpr int kLookBackDays = 7;
constexpr double kLookBackDelayMs = 0.5;

/// What the look-back row measured: the run over the new day alone, the run over it and the
/// days already copied, and the size they ran on.
struct LookBack {
    BenchShape shape;
    RunFigures newDay;
    RunFigures allDays;
    bool complete = false;
};

/// Exchanges per test, or -1 when they were not counted (or there was no test).
double Per(long long exchanges, double tests) {
    return exchanges >= 0 && tests > 0 ? static_cast<double>(exchanges) / tests : -1;
}
/// Exchanges the run over all days made beyond the run over the new day alone, per test of
/// the days already copied.
double PerAlreadyCopied(const LookBack& look, bool patientOnly) {
    const long long all = patientOnly ? look.allDays.patientExchanges : look.allDays.exchanges;
    const long long one = patientOnly ? look.newDay.patientExchanges : look.newDay.exchanges;
    if (all < 0 || one < 0)
        return -1;
    return Per(all - one, static_cast<double>(look.shape.tests) * kLookBackDays);
}

/// Copies the earlier days of data into its own files under dir, embedded and unmeasured:
/// the patient database as the nights before left it.
fs::path CopyEarlierDays(const SuiteOptions& options, const DataSet& data, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path lab = dir / "lab.fdb";
    const fs::path patient = dir / "patient.fdb";
    fs::copy_file(data.lab, lab);
    fs::copy_file(data.patient, patient);
    const fs::path ini = dir / "transfer.ini";
    WriteRegIni(ini, patient.string(), lab.string());
    const Place embedded{
        "embedded", "", {{"ISC_USER", kBenchUser}, {"ISC_PASSWORD", std::nullopt}}};
    long rssKb = 0;
    const RunFigures figures = RunMeasurement(
        {options.self, "--child-transfer", ini.string(), std::to_string(kLookBackDays), "1"},
        embedded, rssKb, dir / "run.log");
    const long long expected =
        static_cast<long long>(data.shape.tests) * kLookBackDays * data.shape.results;
    if (figures.rows != expected || figures.failedAnalyses != 0)
        throw std::runtime_error("copying the earlier days wrote " + std::to_string(figures.rows) +
                                 " rows, not " + std::to_string(expected) + " (" +
                                 std::to_string(figures.failedAnalyses) + " tests failed)");
    return patient;
}

/// One measured run of the look-back row, in fresh copies of the laboratory database and of
/// the patient database with the earlier days copied, each reached through a relay of its
/// own so that the patient server's exchanges are counted apart.
RunFigures MeasureLookBackRun(const SuiteOptions& options, const DataSet& data,
                              const fs::path& copiedPatient, int firstDaysBack,
                              const fs::path& work) {
    const fs::path runDir = work / "run";
    fs::remove_all(runDir);
    fs::create_directories(runDir);
    const fs::path log = runDir / "run.log";
    const fs::path lab = runDir / "lab.fdb";
    const fs::path patient = runDir / "patient.fdb";
    fs::copy_file(data.lab, lab);
    fs::copy_file(copiedPatient, patient);
    for (const fs::path& file : {lab, patient})
        SetForcedWrites(file, false, log);

    const auto delay = std::chrono::microseconds(static_cast<long long>(kLookBackDelayMs * 1000));
    const DelayRelay patientRelay(options.serverPort, delay, kRelayLifetime,
                                  (work / "relay_patient_exchanges").string());
    const DelayRelay labRelay(options.serverPort, delay, kRelayLifetime,
                              (work / "relay_lab_exchanges").string());
    const auto through = [](const DelayRelay& relay, const fs::path& file) {
        return "127.0.0.1/" + std::to_string(relay.Port()) + ":" + file.string();
    };
    const fs::path ini = runDir / "transfer.ini";
    WriteRegIni(ini, through(patientRelay, patient), through(labRelay, lab));
    const Place place{"relay",
                      "",
                      {{kPatientExchangeCounterVariable, patientRelay.CounterFile()},
                       {kLabExchangeCounterVariable, labRelay.CounterFile()}}};
    long rssKb = 0;
    return RunMeasurement(
        {options.self, "--child-transfer", ini.string(), std::to_string(firstDaysBack), "0"}, place,
        rssKb, log);
}

// The look-back table: the titles and the numbers under them, column for column. "rows
// after" is the patient database's result rows once the run is over, the earlier days' too.
constexpr const char* kLookBackHeader = "%-24s %4s %7s %7s %10s %8s %8s %8s %9s\n";
constexpr const char* kLookBackLine = "%-24s %4d %7ld %7ld %10lld %8lld %8lld %8lld %9.3f\n";

bool LookBackRunComplete(const LookBack& look, const RunFigures& run) {
    const long long rows = static_cast<long long>(TotalTests(look.shape)) * look.shape.results;
    return run.rows == rows && run.failedAnalyses == 0 && run.analysesCopied == look.shape.tests;
}

void PrintLookBackRun(std::ostream& out, const LookBack& look, const char* name, int days,
                      const RunFigures& run) {
    char line[256];
    std::snprintf(line, sizeof line, kLookBackLine, name, days, run.analysesSeen,
                  run.analysesCopied, run.rows, run.patientExchanges,
                  run.exchanges - run.patientExchanges, run.exchanges, run.seconds);
    out << line;
    if (!LookBackRunComplete(look, run))
        out << "  ! expected " << look.shape.tests << " tests copied and "
            << static_cast<long long>(TotalTests(look.shape)) * look.shape.results
            << " rows in all; copied " << run.analysesCopied << " (" << run.failedAnalyses
            << " tests failed), " << run.rows << " rows\n";
    out.flush();
}

LookBack MeasureLookBack(const SuiteOptions& options, const fs::path& work, std::ostream& out) {
    LookBack look;
    look.shape = {options.lookBackTests, options.shape.results, kLookBackDays + 1};
    const DataSet data = BuildDataSet(
        look.shape,
        work / ("data_" + std::to_string(look.shape.tests) + "x" + std::to_string(look.shape.days)),
        options.sqlDir);
    const fs::path copiedPatient = CopyEarlierDays(options, data, work / "look_back_base");

    out << "\nlooking back: " << look.shape.tests << " tests a day on the server's day and the "
        << kLookBackDays << " before it, the " << kLookBackDays
        << " earlier days copied first (not measured);\n"
           "through two delay relays on 127.0.0.1, "
        << kLookBackDelayMs
        << " ms each way, one carrying the patient database's connection and one the "
           "laboratory's\n(exchanges counted on each apart), forced writes off, fresh copies "
           "for each run\n";
    char header[256];
    std::snprintf(header, sizeof header, kLookBackHeader, "run", "days", "listed", "copied",
                  "rows after", "patient", "lab", "both", "seconds");
    out << header;
    look.newDay = MeasureLookBackRun(options, data, copiedPatient, 0, work);
    PrintLookBackRun(out, look, "new day alone", 1, look.newDay);
    look.allDays = MeasureLookBackRun(options, data, copiedPatient, kLookBackDays, work);
    PrintLookBackRun(out, look, "new day + 7 copied days", kLookBackDays + 1, look.allDays);
    look.complete =
        LookBackRunComplete(look, look.newDay) && LookBackRunComplete(look, look.allDays);

    const double tests = look.shape.tests;
    char line[256];
    std::snprintf(line, sizeof line,
                  "exchanges per copied test (the new day alone):       patient %5.2f, lab "
                  "%5.2f, both %5.2f\n",
                  Per(look.newDay.patientExchanges, tests),
                  Per(look.newDay.exchanges - look.newDay.patientExchanges, tests),
                  Per(look.newDay.exchanges, tests));
    out << line;
    const double patient = PerAlreadyCopied(look, true);
    const double both = PerAlreadyCopied(look, false);
    std::snprintf(line, sizeof line,
                  "exchanges per already-copied test ((8 days - new day) / %d tests): patient "
                  "%5.2f, lab %5.2f, both %5.2f\n",
                  look.shape.tests * kLookBackDays, patient, both - patient, both);
    out << line;
    out.flush();
    return look;
}

/// The most exchanges, with both servers, that re-examining a test copied on an earlier
/// night may cost, so that looking back a week costs little beside the new day.
constexpr double kExchangesPerAlreadyCopiedTest = 0.3;

void PrintLookBackTargets(std::ostream& out, const LookBack& look) {
    char line[256];
    const double patient = PerAlreadyCopied(look, true);
    const double both = PerAlreadyCopied(look, false);
    std::snprintf(line, sizeof line,
                  "  exchanges per already-copied test, both servers: %.2f (at most %.1f; the "
                  "patient server's %.2f)  %s\n",
                  both, kExchangesPerAlreadyCopiedTest, patient,
                  !look.complete ? "not judged: a run did not copy what it should"
                  : both >= 0 && both <= kExchangesPerAlreadyCopiedTest ? "met"
                                                                        : "not met");
    out << line;
    // LookBackDays=7 over a day of 1,000 tests re-examines 7,000 copied tests.
    const int reexamined = 1000 * kLookBackDays;
    std::snprintf(line, sizeof line,
                  "    so LookBackDays=7 over a day of 1,000 tests adds about %.0f exchanges (at "
                  "most %.0f), %.0f of them with the patient server\n",
                  both * reexamined, kExchangesPerAlreadyCopiedTest * reexamined,
                  patient * reexamined);
    out << line;
}

/// The relayed rows once for each size of test in the sweep, then their targets, size by
/// size; returns whether every run copied what it should.
bool RunResultsSweep(const SuiteOptions& options, const fs::path& work, std::ostream& out) {
    std::vector<std::pair<int, std::vector<DelayedRow>>> sizes;
    bool complete = true;
    for (const int results : options.resultsSweep) {
        sizes.emplace_back(results, MeasureDelayed(options, results, false, work, out));
        for (const DelayedRow& row : sizes.back().second)
            complete = complete && RowComplete(row.row);
    }
    out << "\ntargets\n";
    for (const auto& [results, rows] : sizes)
        PrintDelayedTargets(out, rows, results);
    return complete;
}

void PrintTotalSeconds(std::ostream& out, Clock::time_point started) {
    const double total = std::chrono::duration<double>(Clock::now() - started).count();
    char line[80];
    std::snprintf(line, sizeof line, "\nwhole benchmark: %.0f s\n", total);
    out << line;
}

} // namespace

int RunSuite(const SuiteOptions& options, std::ostream& out) {
    const Clock::time_point started = Clock::now();
    const fs::path work = fs::absolute(options.workDir);
    fs::create_directories(work);
    // Inherited by every child: isql, gfix and the measurements all use the private root.
    // The lock folder is left as the machine has it, so that every process that opens one of
    // these files sees the same locks.
    setenv("FIREBIRD", options.engineRoot.c_str(), 1);

    std::vector<Place> places = {
        {"embedded", "", {{"ISC_USER", kBenchUser}, {"ISC_PASSWORD", std::nullopt}}}};
    const char* password = std::getenv("ISC_PASSWORD");
    const std::string server = options.serverHost + "/" + std::to_string(options.serverPort);
    if (!ServerAnswers(options.serverHost, options.serverPort))
        out << "no server answers on " << server << ": TCP part skipped\n";
    else if (password == nullptr || *password == '\0')
        out << "ISC_USER / ISC_PASSWORD not set for the server on " << server
            << ": TCP part skipped\n";
    else
        places.push_back({"tcp", server + ":", {}});

    if (!options.resultsSweep.empty()) {
        out << "labtransfer_bench: the relayed rows at";
        for (std::size_t i = 0; i < options.resultsSweep.size(); ++i)
            out << (i == 0 ? " " : ", ") << options.resultsSweep[i];
        out << " indicator results per test; work in " << work.string() << "\n";
        bool complete = true;
        if (places.size() > 1)
            complete = RunResultsSweep(options, work, out);
        else
            out << "\nno server for the delay relay: relayed part skipped\n";
        PrintTotalSeconds(out, started);
        return complete ? 0 : 1;
    }

    std::vector<BenchShape> shapes = {options.shape};
    if (options.tenfold)
        shapes.push_back({options.shape.tests * 10, options.shape.results});

    out << "labtransfer_bench: " << options.shape.results << " indicator results per test; work in "
        << work.string() << "\n";
    std::vector<Row> rows;
    bool complete = true;
    // The data set of N tests, once built, for the report rows.
    std::optional<DataSet> smaller;
    const bool only = options.onlyDelayed || options.onlyLookBack || options.onlyReportRows;
    if (!only) {
        out << "\n";
        PrintHeader(out);
        for (const BenchShape& shape : shapes) {
            const DataSet data =
                BuildDataSet(shape, work / ("data_" + std::to_string(shape.tests)), options.sqlDir);
            if (shape.tests == options.shape.tests)
                smaller = data;
            for (const Place& place : places)
                for (const bool forcedWrites : {true, false}) {
                    if (forcedWrites && shape.tests != options.shape.tests &&
                        !options.tenfoldForcedWrites)
                        continue;
                    rows.push_back(MeasureOne(options, data, place, forcedWrites, work / "run"));
                    PrintRow(out, rows.back());
                    complete = complete && RowComplete(rows.back());
                }
        }
    }
    std::vector<ReportRows> reportRows;
    if (options.reportRows && (!only || options.onlyReportRows)) {
        if (!smaller)
            smaller =
                BuildDataSet(options.shape, work / ("data_" + std::to_string(options.shape.tests)),
                             options.sqlDir);
        reportRows = MeasureReportRows(options, *smaller, places, work, out);
        for (const ReportRows& row : reportRows)
            complete = complete && row.Complete();
    }
    std::vector<DelayedRow> delayed;
    const bool delays =
        !options.delaysMs.empty() && !options.onlyLookBack && !options.onlyReportRows;
    if (delays && places.size() > 1)
        delayed = MeasureDelayed(options, options.shape.results, options.reportRows, work, out);
    else if (delays)
        out << "\nno server for the delay relay: relayed part skipped\n";
    for (const DelayedRow& row : delayed)
        complete = complete && RowComplete(row.row) && (!row.reported || row.reported->complete) &&
                   (!row.dryRun || row.dryRun->complete);
    std::optional<LookBack> lookBack;
    const bool lookBackRow = options.lookBack && !options.onlyReportRows;
    if (lookBackRow && places.size() > 1) {
        lookBack = MeasureLookBack(options, work, out);
        complete = complete && lookBack->complete;
    } else if (lookBackRow) {
        out << "\nno server for the delay relays: look-back row skipped\n";
    }

    out << "\ntargets\n";
    if (!rows.empty())
        PrintTargets(out, rows, options.tenfold);
    PrintReportTargets(out, reportRows);
    PrintDelayedTargets(out, delayed, options.shape.results);
    if (lookBack)
        PrintLookBackTargets(out, *lookBack);
    PrintTotalSeconds(out, started);
    return complete ? 0 : 1;
}

} // namespace bench
