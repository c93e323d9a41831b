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
#include <functional>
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

/// The transfer and its floor on one data set at one place.
struct Row {
    std::string place;
    bool forcedWrites = false;
    int tests = 0;
    int results = 0;
    long long expectedRows = 0;
    RunFigures transfer;
    long transferRssKb = 0;
    std::optional<RunFigures> floor; ///< none where only the transfer's exchanges count
    long floorRssKb = 0;
};

struct DataSet {
    BenchShape shape;
    fs::path lab;
    fs::path patient;
};

/// One target: a figure, its bound, and whether it can be judged.
struct Target {
    std::string what;
    double value = 0;
    double most = 0;
    int decimals = 2;
    std::string notJudged; ///< why it is not judged; empty: judged
    std::string after;     ///< a line that follows it, when there is one
};

/// What every row shares: the options, where the databases are reached, the targets the
/// rows have added, and whether every measurement did what it should.
struct Suite {
    const SuiteOptions& options;
    fs::path work;
    std::vector<Place> places; ///< embedded first; over TCP when a server answers
    std::vector<Target> targets;
    bool complete = true;

    bool HasServer() const { return places.size() > 1; }
    void Add(Target target) { targets.push_back(std::move(target)); }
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

/// What a data set is built from: the schema files and the fill scripts.
std::string DataSetSource(const BenchShape& shape, const fs::path& sqlDir) {
    std::string source = LabFillScript(shape) + PatientFillScript(shape);
    for (const char* schema : {"lab.sql", "patient.sql"}) {
        std::ifstream in(sqlDir / schema, std::ios::binary);
        source.append(std::istreambuf_iterator<char>(in), {});
    }
    return std::to_string(std::hash<std::string>{}(source));
}

/// The data set of `shape` in dir: built there, or taken as an earlier run built it from the
/// same schema and scripts (a year's data takes a while to build).
DataSet BuildDataSet(const BenchShape& shape, const fs::path& dir, const fs::path& sqlDir) {
    const std::string source = DataSetSource(shape, sqlDir);
    {
        std::ifstream built(dir / "built");
        std::string builtFrom;
        if (std::getline(built, builtFrom) && builtFrom == source)
            return {shape, dir / "lab.fdb", dir / "patient.fdb"};
    }
    fs::create_directories(dir);
    fs::remove(dir / "built");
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
    WriteFile(dir / "built", source + "\n");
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

/// Fresh copies of the data set's files in runDir, forced writes as asked, and the settings
/// files naming them at the place: the transfer's and, apart, the floor's patient database.
struct RunFiles {
    fs::path log, lab, patient, floorPatient, transferIni, floorIni;
};

RunFiles CopyForRun(const DataSet& data, const Place& place, bool forcedWrites,
                    const fs::path& runDir, bool withFloor) {
    fs::remove_all(runDir);
    fs::create_directories(runDir);
    RunFiles files{runDir / "run.log",           runDir / "lab.fdb",      runDir / "patient.fdb",
                   runDir / "floor_patient.fdb", runDir / "transfer.ini", runDir / "floor.ini"};
    // Each measurement starts from the same files; the transfer's lab copy is only read.
    fs::copy_file(data.lab, files.lab);
    fs::copy_file(data.patient, files.patient);
    std::vector<fs::path> databases = {files.lab, files.patient};
    if (withFloor) {
        fs::copy_file(data.patient, files.floorPatient);
        databases.push_back(files.floorPatient);
    }
    for (const fs::path& file : databases)
        SetForcedWrites(file, forcedWrites, files.log);
    // The copies go to disk before the run, so that writing them back falls into no measured
    // part.
    ::sync();
    WriteRegIni(files.transferIni, place.prefix + files.patient.string(),
                place.prefix + files.lab.string());
    WriteRegIni(files.floorIni, place.prefix + files.floorPatient.string(),
                place.prefix + files.lab.string());
    return files;
}

/// The floor's child: every row of the data set, dated as its test.
std::vector<std::string> FloorChild(const SuiteOptions& options, const fs::path& ini,
                                    const BenchShape& shape) {
    return {options.self,
            "--child-floor",
            ini.string(),
            std::to_string(shape.tests),
            std::to_string(shape.results),
            std::to_string(shape.days)};
}

Row MeasureOne(const SuiteOptions& options, const DataSet& data, const Place& place,
               bool forcedWrites, const fs::path& runDir, bool withFloor = true) {
    const RunFiles files = CopyForRun(data, place, forcedWrites, runDir, withFloor);
    Row row;
    row.place = place.name;
    row.forcedWrites = forcedWrites;
    row.tests = data.shape.tests;
    row.results = data.shape.results;
    row.expectedRows = static_cast<long long>(data.shape.tests) * data.shape.results;
    row.transfer = RunMeasurement({options.self, "--child-transfer", files.transferIni.string()},
                                  place, row.transferRssKb, files.log);
    if (withFloor)
        row.floor = RunMeasurement(FloorChild(options, files.floorIni, data.shape), place,
                                   row.floorRssKb, files.log);
    return row;
}

double Ratio(const Row& row) {
    return row.floor ? row.transfer.seconds / row.floor->seconds : 0;
}
double Megabytes(long kb) {
    return kb / 1024.0;
}
double ProcessorSeconds(const RunFigures& figures) {
    return figures.userSeconds + figures.systemSeconds;
}

bool RowComplete(const Row& row) {
    return row.transfer.rows == row.expectedRows && row.transfer.failedAnalyses == 0 &&
           (!row.floor || row.floor->rows == row.expectedRows);
}

void PrintIncomplete(std::ostream& out, const Row& row) {
    if (RowComplete(row))
        return;
    out << "  ! expected " << row.expectedRows << " rows; transfer copied " << row.transfer.rows
        << " (" << row.transfer.failedAnalyses << " tests failed)";
    if (row.floor)
        out << ", floor wrote " << row.floor->rows;
    out << "\n";
}

// The night's table: wall time, processor time (user and system) and voluntary context
// switches of the transfer, the same of the floor, and the ratios.
constexpr const char* kNightHeader =
    "where     forced  tests  K     rows  transfer s  cpu s  switches   rows/s  peak RSS  "
    "prepared   floor s  cpu s  switches  transfer/floor  cpu/cpu\n";
constexpr const char* kNightLine =
    "%-8s  %-6s %6d %2d %8lld %11.3f %6.2f %9ld %8.0f %6.1f MB %9lu %9.3f %6.2f %9ld %15.2f "
    "%8.2f\n";

void PrintNightRow(std::ostream& out, const Row& row) {
    const RunFigures& t = row.transfer;
    const RunFigures& f = *row.floor;
    char line[320];
    std::snprintf(line, sizeof line, kNightLine, row.place.c_str(), row.forcedWrites ? "on" : "off",
                  row.tests, row.results, t.rows, t.seconds, ProcessorSeconds(t),
                  t.voluntarySwitches, t.rows / t.seconds, Megabytes(row.transferRssKb), t.prepared,
                  f.seconds, ProcessorSeconds(f), f.voluntarySwitches, Ratio(row),
                  ProcessorSeconds(t) / ProcessorSeconds(f));
    out << line;
    PrintIncomplete(out, row);
    out.flush();
}

/// The most time the embedded copy may take beside its floor (forced writes off): the
/// program's own cost, which the disk does not hide there.
constexpr double kEmbeddedTransferPerFloor = 1.2;
/// The most voluntary context switches a run may make beyond its floor's.
constexpr long kSwitchesBeyondFloor = 100;

/// The night's targets for one row.
void AddNightTargets(Suite& suite, const Row& row) {
    char what[200];
    const std::string where = row.place + ", " + std::to_string(row.tests) + " tests of " +
                              std::to_string(row.results) + " results, forced writes " +
                              (row.forcedWrites ? "on" : "off");
    const std::string why = RowComplete(row) ? "" : "a run did not copy what it should";
    if (!row.forcedWrites && row.place == "embedded") {
        std::snprintf(what, sizeof what, "transfer/floor, %s (processor time %.2f)", where.c_str(),
                      ProcessorSeconds(row.transfer) / ProcessorSeconds(*row.floor));
        suite.Add({what, Ratio(row), kEmbeddedTransferPerFloor, 2, why, ""});
    }
    if (row.forcedWrites) {
        // What a hospital's disk adds: the fsync of each commit, the same in both.
        const double limit = row.place == "tcp" ? 2.5 : 1.6;
        suite.Add({"transfer/floor, " + where, Ratio(row), limit, 2, why, ""});
    }
    if (!row.forcedWrites) {
        std::snprintf(what, sizeof what,
                      "voluntary context switches beyond the floor's, %s (%ld against %ld)",
                      where.c_str(), row.transfer.voluntarySwitches, row.floor->voluntarySwitches);
        suite.Add(
            {what,
             static_cast<double>(row.transfer.voluntarySwitches - row.floor->voluntarySwitches),
             static_cast<double>(kSwitchesBeyondFloor), 0, why, ""});
    }
}

/// The night: N tests at each number of results, and 10·N at the first, embedded and over
/// TCP, forced writes on and off (10·N off only, unless asked).
void RunNight(Suite& suite, std::ostream& out) {
    const SuiteOptions& options = suite.options;
    out << "\na night: the nightly run's options against the floor (one prepared insert per row, "
           "a commit per test);\n\"cpu s\" is the processor time of the measured part (over TCP "
           "the server's is not in it), \"switches\" its voluntary context switches\n";
    out << kNightHeader;
    std::vector<Row> rows;
    for (std::size_t k = 0; k < options.nightResults.size(); ++k) {
        std::vector<BenchShape> shapes = {{options.nightTests, options.nightResults[k], 1}};
        if (k == 0 && options.tenfold)
            shapes.push_back({options.nightTests * 10, options.nightResults[k], 1});
        for (const BenchShape& shape : shapes) {
            const DataSet data = BuildDataSet(shape,
                                              suite.work / ("data_" + std::to_string(shape.tests) +
                                                            "x" + std::to_string(shape.results)),
                                              options.sqlDir);
            for (const Place& place : suite.places)
                for (const bool forcedWrites : {false, true}) {
                    if (forcedWrites && shape.tests != options.nightTests &&
                        !options.tenfoldForcedWrites)
                        continue;
                    rows.push_back(
                        MeasureOne(options, data, place, forcedWrites, suite.work / "run"));
                    PrintNightRow(out, rows.back());
                    suite.complete = suite.complete && RowComplete(rows.back());
                }
        }
    }
    for (const Row& row : rows)
        if (row.tests == options.nightTests)
            AddNightTargets(suite, row);
    bool fixed = true;
    for (const Row& row : rows)
        fixed = fixed && row.transfer.prepared == rows.front().transfer.prepared;
    if (!rows.empty())
        suite.Add({"statements prepared per run, the same in every run of the night",
                   static_cast<double>(fixed ? rows.front().transfer.prepared : 0),
                   static_cast<double>(rows.front().transfer.prepared), 0,
                   fixed ? "" : "not the same in every run", ""});
    for (const Row& small : rows)
        for (const Row& large : rows)
            if (large.place == small.place && large.forcedWrites == small.forcedWrites &&
                large.results == small.results && large.tests == 10 * small.tests) {
                const double growth = Megabytes(large.transferRssKb - small.transferRssKb);
                char what[160];
                std::snprintf(what, sizeof what,
                              "peak RSS growth in MB, %s forced writes %s, %d -> %d tests",
                              small.place.c_str(), small.forcedWrites ? "on" : "off", small.tests,
                              large.tests);
                suite.Add({what, growth, 5.0, 1, "", ""});
            }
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
    // The report's flush to disk at the end finds no data of the copies pending.
    const RunFiles files = CopyForRun(data, place, false, runDir, false);
    const fs::path& log = files.log;
    std::vector<std::string> argv = {options.self, "--child-transfer", files.transferIni.string()};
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

/// The report rows' targets: the median of a kind against the run without a report.
void AddReportTargets(Suite& suite, const std::vector<ReportRows>& all) {
    for (const ReportRows& rows : all) {
        const std::string why = rows.Complete() ? "" : "a run did not do what it should";
        const struct {
            const char* label;
            RunKind kind;
            double most;
        } targets[] = {{"with a report / without", RunKind::Reported, 1.05},
                       {"dry run / run", RunKind::DryRun, 1.00}};
        for (const auto& t : targets) {
            char what[200];
            std::snprintf(what, sizeof what,
                          "%s, %s, %d tests (medians of %zu runs: %.3f s / %.3f s)", t.label,
                          rows.place.c_str(), rows.shape.tests, rows.Of(RunKind::Plain).size(),
                          MedianSeconds(rows.Of(t.kind)), MedianSeconds(rows.Of(RunKind::Plain)));
            suite.Add({what, MedianRatio(rows, t.kind, RunKind::Plain), t.most, 3, why, ""});
        }
    }
}

void RunReportRows(Suite& suite, std::ostream& out) {
    const SuiteOptions& options = suite.options;
    const BenchShape shape{options.nightTests, options.nightResults.front(), 1};
    const DataSet data = BuildDataSet(
        shape,
        suite.work / ("data_" + std::to_string(shape.tests) + "x" + std::to_string(shape.results)),
        options.sqlDir);
    const std::vector<ReportRows> rows =
        MeasureReportRows(options, data, suite.places, suite.work, out);
    for (const ReportRows& row : rows)
        suite.complete = suite.complete && row.Complete();
    AddReportTargets(suite, rows);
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

/// The relayed rows for `tests` tests of `results` results each, one per delay; at the first
/// delay also a run with a report and a dry run when withReport; the floor beside the
/// transfer when withFloor.
std::vector<DelayedRow> MeasureDelayed(const SuiteOptions& options, int tests, int results,
                                       bool withReport, bool withFloor, const fs::path& work,
                                       std::ostream& out) {
    const BenchShape shape{tests, results, 1};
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
        DelayedRow delayed{
            delayMs, MeasureOne(options, data, place, false, work / "run", withFloor), {}, {}};
        // Round trips do not depend on the delay: one run with a report, at the first, shows
        // whether the report changes them.
        if (rows.empty() && withReport) {
            delayed.reported = MeasureKind(options, data, place, RunKind::Reported, work / "run");
            delayed.dryRun = MeasureKind(options, data, place, RunKind::DryRun, work / "run");
        }
        const Row& row = delayed.row;
        if (row.floor)
            std::snprintf(line, sizeof line,
                          "%8.1f %6d %7lld %17.2f %11.3f %9.0f %23.2f %9.3f %13.0f %15.2f\n",
                          delayMs, row.tests, row.transfer.rows,
                          PerTest(row.transfer, shape.results), row.transfer.seconds,
                          row.transfer.rows / row.transfer.seconds,
                          PerTest(*row.floor, shape.results), row.floor->seconds,
                          row.floor->rows / row.floor->seconds, Ratio(row));
        else
            std::snprintf(
                line, sizeof line, "%8.1f %6d %7lld %17.2f %11.3f %9.0f %23s %9s %13s %15s\n",
                delayMs, row.tests, row.transfer.rows, PerTest(row.transfer, shape.results),
                row.transfer.seconds, row.transfer.rows / row.transfer.seconds, "-", "-", "-", "-");
        out << line;
        PrintIncomplete(out, row);
        out.flush();
        rows.push_back(std::move(delayed));
    }
    if (!rows.empty() && rows.front().reported)
        PrintReportedRelayed(out, rows.front(), shape.results);
    return rows;
}

/// The most exchanges with the servers a copied test may cost through the relay, judged at
/// the delays a network between two buildings stands for, and at every size of test up to
/// kExchangesTargetMostResults results: a test of 256 results is held to the bound a test of
/// 10 is, since a copy whose exchanges grow with the rows would make large tests the slow ones.
constexpr double kExchangesPerCopiedTest = 2.5;
constexpr double kExchangesTargetDelaysMs[] = {0.5, 2};
constexpr int kExchangesTargetMostResults = 256;

/// The exchanges target of one relayed row: judged at the delays and sizes it is set for.
void AddExchangesTarget(Suite& suite, const DelayedRow& delayed, int results) {
    const bool judgedDelay =
        std::find(std::begin(kExchangesTargetDelaysMs), std::end(kExchangesTargetDelaysMs),
                  delayed.delayMs) != std::end(kExchangesTargetDelaysMs);
    if (!judgedDelay)
        return; // shown in its table; the count does not depend on the delay
    const std::string why = results > kExchangesTargetMostResults
                                ? "the target is set for tests of up to 256 results"
                            : !RowComplete(delayed.row) ? "the run did not copy what it should"
                                                        : "";
    char what[160];
    std::snprintf(what, sizeof what,
                  "exchanges per copied test, %3d results, %d tests, D = %.1f ms", results,
                  delayed.row.tests, delayed.delayMs);
    suite.Add({what, PerTest(delayed.row.transfer, results), kExchangesPerCopiedTest, 2, why, ""});
}

void AddRelayedTargets(Suite& suite, const std::vector<DelayedRow>& rows, int results) {
    if (rows.empty())
        return;
    for (const DelayedRow& delayed : rows)
        AddExchangesTarget(suite, delayed, results);
    const struct {
        double delayMs;
        double limit;
    } limits[] = {{0.5, 0.6}, {2, 0.5}};
    for (const auto& limit : limits)
        for (const DelayedRow& delayed : rows)
            if (delayed.delayMs == limit.delayMs && delayed.row.floor) {
                char what[120];
                std::snprintf(what, sizeof what, "transfer/floor through the relay at D = %.1f ms",
                              limit.delayMs);
                suite.Add({what, Ratio(delayed.row), limit.limit, 2, "", ""});
            }
    if (const std::optional<KindRun>& reported = rows.front().reported) {
        const double with = PerTest(reported->figures, results);
        const double without = PerTest(rows.front().row.transfer, results);
        // Apart from the report the two runs differ only in the guard's timing, a few
        // exchanges a run.
        char what[160];
        std::snprintf(what, sizeof what,
                      "round trips per copied test with a report beside those without (%.2f, "
                      "%.2f), difference",
                      with, without);
        suite.Add({what, std::abs(with - without), 0.05, 2,
                   reported->complete ? "" : "the run did not do what it should", ""});
    }
}

/// The relayed rows: the transfer and its floor through the relay at each delay, at the
/// night's first number of results, and a run with a report beside them.
void RunRelayed(Suite& suite, std::ostream& out) {
    if (!suite.HasServer()) {
        out << "\nno server for the delay relay: relayed rows skipped\n";
        return;
    }
    const SuiteOptions& options = suite.options;
    const int results = options.nightResults.front();
    const bool withReport = options.rows.count("report") > 0;
    const std::vector<DelayedRow> rows =
        MeasureDelayed(options, options.delayTests, results, withReport, true, suite.work, out);
    for (const DelayedRow& row : rows)
        suite.complete = suite.complete && RowComplete(row.row) &&
                         (!row.reported || row.reported->complete) &&
                         (!row.dryRun || row.dryRun->complete);
    AddRelayedTargets(suite, rows, results);
}

/// The sweep: the relayed copy alone at each size of test, its exchanges per copied test.
void RunSweep(Suite& suite, std::ostream& out) {
    if (!suite.HasServer()) {
        out << "\nno server for the delay relay: sweep skipped\n";
        return;
    }
    const SuiteOptions& options = suite.options;
    for (const int results : options.sweepResults) {
        const std::vector<DelayedRow> rows =
            MeasureDelayed(options, options.sweepTests, results, false, false, suite.work, out);
        for (const DelayedRow& row : rows) {
            suite.complete = suite.complete && RowComplete(row.row);
            AddExchangesTarget(suite, row, results);
        }
    }
}

/// The period row of one size at one place: the copy, the floor, and the rerun over the
/// copied period.
struct PeriodRun {
    std::string place;
    BenchShape shape;
    RunFigures copy, floor, rerun;
    long copyRssKb = 0, floorRssKb = 0, rerunRssKb = 0;
    bool complete = false;
};

PeriodRun MeasurePeriod(const SuiteOptions& options, const DataSet& data, const Place& place,
                        const fs::path& runDir) {
    const RunFiles files = CopyForRun(data, place, false, runDir, true);
    PeriodRun run;
    run.place = place.name;
    run.shape = data.shape;
    const std::vector<std::string> period = {options.self, "--child-transfer",
                                             files.transferIni.string(),
                                             std::to_string(data.shape.days - 1), "0"};
    run.copy = RunMeasurement(period, place, run.copyRssKb, files.log);
    run.floor = RunMeasurement(FloorChild(options, files.floorIni, data.shape), place,
                               run.floorRssKb, files.log);
    // The same period again, every test there already: what a run over a copied year costs.
    run.rerun = RunMeasurement(period, place, run.rerunRssKb, files.log);
    const long long rows = static_cast<long long>(data.shape.tests) * data.shape.results;
    run.complete = run.copy.rows == rows && run.copy.analysesCopied == data.shape.tests &&
                   run.copy.failedAnalyses == 0 && run.floor.rows == rows &&
                   run.rerun.rows == rows && run.rerun.analysesCopied == 0 &&
                   run.rerun.analysesSeen == data.shape.tests && run.rerun.failedAnalyses == 0;
    return run;
}

constexpr const char* kPeriodHeader =
    "where      tests  days     rows   copy s  cpu s  switches  peak RSS   floor s  cpu s  "
    "switches  rerun s  cpu s  copy/floor  cpu/cpu  rerun/copy\n";
constexpr const char* kPeriodLine = "%-8s %7d %5d %8lld %8.3f %6.2f %9ld %6.1f MB %9.3f %6.2f "
                                    "%9ld %8.3f %6.2f %11.2f %8.2f %11.3f\n";

/// The most a rerun over a period already copied may take beside its copy.
constexpr double kRerunPerCopy = 0.05;

void RunPeriod(Suite& suite, std::ostream& out) {
    const SuiteOptions& options = suite.options;
    out << "\na period: tests spread over " << options.periodDays
        << " days ending with the server's day, " << options.nightResults.front()
        << " results each, forced writes off; the nightly run's options over the period, its "
           "floor,\nand the same run again once every test is there (the rerun)\n"
        << kPeriodHeader;
    for (const int tests : options.periodTests) {
        const BenchShape shape{tests, options.nightResults.front(), options.periodDays};
        const DataSet data = BuildDataSet(shape,
                                          suite.work / ("data_period_" + std::to_string(tests) +
                                                        "x" + std::to_string(shape.results) + "_" +
                                                        std::to_string(shape.days)),
                                          options.sqlDir);
        for (const Place& place : suite.places) {
            const PeriodRun run = MeasurePeriod(options, data, place, suite.work / "run");
            char line[320];
            std::snprintf(line, sizeof line, kPeriodLine, run.place.c_str(), tests, shape.days,
                          run.copy.rows, run.copy.seconds, ProcessorSeconds(run.copy),
                          run.copy.voluntarySwitches, Megabytes(run.copyRssKb), run.floor.seconds,
                          ProcessorSeconds(run.floor), run.floor.voluntarySwitches,
                          run.rerun.seconds, ProcessorSeconds(run.rerun),
                          run.copy.seconds / run.floor.seconds,
                          ProcessorSeconds(run.copy) / ProcessorSeconds(run.floor),
                          run.rerun.seconds / run.copy.seconds);
            out << line;
            if (!run.complete)
                out << "  ! expected " << tests << " tests copied and "
                    << static_cast<long long>(tests) * shape.results
                    << " rows, and a rerun that copies none; copied " << run.copy.analysesCopied
                    << " (" << run.copy.failedAnalyses << " failed), " << run.copy.rows
                    << " rows, floor " << run.floor.rows << ", rerun copied "
                    << run.rerun.analysesCopied << " (" << run.rerun.failedAnalyses << " failed)\n";
            out.flush();
            suite.complete = suite.complete && run.complete;
            const std::string why = run.complete ? "" : "a run did not do what it should";
            char what[200];
            const std::string where = run.place + ", " + std::to_string(tests) + " tests over " +
                                      std::to_string(shape.days) + " days";
            if (run.place == "embedded") {
                std::snprintf(what, sizeof what,
                              "transfer/floor, %s, forced writes off (processor time %.2f)",
                              where.c_str(),
                              ProcessorSeconds(run.copy) / ProcessorSeconds(run.floor));
                suite.Add({what, run.copy.seconds / run.floor.seconds, kEmbeddedTransferPerFloor, 2,
                           why, ""});
            }
            suite.Add({"rerun/copy, " + where, run.rerun.seconds / run.copy.seconds, kRerunPerCopy,
                       3, why, ""});
            std::snprintf(what, sizeof what,
                          "voluntary context switches beyond the floor's, %s (%ld against %ld)",
                          where.c_str(), run.copy.voluntarySwitches, run.floor.voluntarySwitches);
            suite.Add(
                {what,
                 static_cast<double>(run.copy.voluntarySwitches - run.floor.voluntarySwitches),
                 static_cast<double>(kSwitchesBeyondFloor), 0, why, ""});
        }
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
    return Per(all - one, static_cast<double>(TestsPerDay(look.shape)) * kLookBackDays);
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
        static_cast<long long>(TestsPerDay(data.shape)) * kLookBackDays * data.shape.results;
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
    const long long rows = static_cast<long long>(look.shape.tests) * look.shape.results;
    return run.rows == rows && run.failedAnalyses == 0 &&
           run.analysesCopied == TestsPerDay(look.shape);
}

void PrintLookBackRun(std::ostream& out, const LookBack& look, const char* name, int days,
                      const RunFigures& run) {
    char line[256];
    std::snprintf(line, sizeof line, kLookBackLine, name, days, run.analysesSeen,
                  run.analysesCopied, run.rows, run.patientExchanges,
                  run.exchanges - run.patientExchanges, run.exchanges, run.seconds);
    out << line;
    if (!LookBackRunComplete(look, run))
        out << "  ! expected " << TestsPerDay(look.shape) << " tests copied and "
            << static_cast<long long>(look.shape.tests) * look.shape.results
            << " rows in all; copied " << run.analysesCopied << " (" << run.failedAnalyses
            << " tests failed), " << run.rows << " rows\n";
    out.flush();
}

LookBack MeasureLookBack(const SuiteOptions& options, const fs::path& work, std::ostream& out) {
    LookBack look;
    look.shape = {options.lookBackTests * (kLookBackDays + 1), options.nightResults.front(),
                  kLookBackDays + 1};
    const DataSet data = BuildDataSet(
        look.shape,
        work / ("data_look_back_" + std::to_string(options.lookBackTests) + "x" +
                std::to_string(look.shape.results) + "_" + std::to_string(look.shape.days)),
        options.sqlDir);
    const fs::path copiedPatient = CopyEarlierDays(options, data, work / "look_back_base");

    out << "\nlooking back: " << options.lookBackTests
        << " tests a day on the server's day and the " << kLookBackDays << " before it, the "
        << kLookBackDays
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

    const double tests = TestsPerDay(look.shape);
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
                  TestsPerDay(look.shape) * kLookBackDays, patient, both - patient, both);
    out << line;
    out.flush();
    return look;
}

/// The most exchanges, with both servers, that re-examining a test copied on an earlier
/// night may cost, so that looking back a week costs little beside the new day.
constexpr double kExchangesPerAlreadyCopiedTest = 0.3;

void RunLookBack(Suite& suite, std::ostream& out) {
    if (!suite.HasServer()) {
        out << "\nno server for the delay relays: look-back row skipped\n";
        return;
    }
    const LookBack look = MeasureLookBack(suite.options, suite.work, out);
    suite.complete = suite.complete && look.complete;
    const double patient = PerAlreadyCopied(look, true);
    const double both = PerAlreadyCopied(look, false);
    // LookBackDays=7 over a day of 1,000 tests re-examines 7,000 copied tests.
    const int reexamined = 1000 * kLookBackDays;
    char what[160], after[200];
    std::snprintf(what, sizeof what,
                  "exchanges per already-copied test, both servers (the patient server's %.2f)",
                  patient);
    std::snprintf(after, sizeof after,
                  "    so LookBackDays=7 over a day of 1,000 tests adds about %.0f exchanges (at "
                  "most %.0f), %.0f of them with the patient server",
                  both * reexamined, kExchangesPerAlreadyCopiedTest * reexamined,
                  patient * reexamined);
    suite.Add({what, both, kExchangesPerAlreadyCopiedTest, 2,
               !look.complete ? "a run did not copy what it should"
               : both < 0     ? "not counted"
                              : "",
               after});
    std::snprintf(what, sizeof what, "exchanges per copied test, the new day alone, %d tests",
                  TestsPerDay(look.shape));
    suite.Add({what, Per(look.newDay.exchanges, TestsPerDay(look.shape)), kExchangesPerCopiedTest,
               2, look.complete ? "" : "a run did not copy what it should", ""});
}

void PrintTargets(std::ostream& out, const std::vector<Target>& targets) {
    out << "\ntargets\n";
    for (const Target& target : targets) {
        char line[400];
        std::snprintf(line, sizeof line, "  %s: %.*f (at most %.*f)  %s\n", target.what.c_str(),
                      target.decimals, target.value, target.decimals, target.most,
                      !target.notJudged.empty()     ? ("not judged: " + target.notJudged).c_str()
                      : target.value <= target.most ? "met"
                                                    : "not met");
        out << line;
        if (!target.after.empty())
            out << target.after << "\n";
    }
}

void PrintTotalSeconds(std::ostream& out, Clock::time_point started) {
    const double total = std::chrono::duration<double>(Clock::now() - started).count();
    char line[80];
    std::snprintf(line, sizeof line, "\nwhole benchmark: %.0f s\n", total);
    out << line;
}

/// One row of the benchmark: its name (for --only and --without) and what measures it.
struct SuiteRow {
    const char* name;
    void (*run)(Suite&, std::ostream&);
};

/// The rows, in the order they run. A row measures, prints its table, and adds its targets.
const SuiteRow kRows[] = {
    {"night", RunNight}, {"report", RunReportRows}, {"relayed", RunRelayed},
    {"sweep", RunSweep}, {"period", RunPeriod},     {"look-back", RunLookBack},
};

} // namespace

std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (const SuiteRow& row : kRows)
        names.emplace_back(row.name);
    return names;
}

int RunSuite(const SuiteOptions& options, std::ostream& out) {
    const Clock::time_point started = Clock::now();
    Suite suite{options, fs::absolute(options.workDir), {}, {}, true};
    fs::create_directories(suite.work);
    // Inherited by every child: isql, gfix and the measurements all use the private root.
    // The lock folder is left as the machine has it, so that every process that opens one of
    // these files sees the same locks.
    setenv("FIREBIRD", options.engineRoot.c_str(), 1);

    suite.places = {{"embedded", "", {{"ISC_USER", kBenchUser}, {"ISC_PASSWORD", std::nullopt}}}};
    const char* password = std::getenv("ISC_PASSWORD");
    const std::string server = options.serverHost + "/" + std::to_string(options.serverPort);
    if (!ServerAnswers(options.serverHost, options.serverPort))
        out << "no server answers on " << server << ": TCP part skipped\n";
    else if (password == nullptr || *password == '\0')
        out << "ISC_USER / ISC_PASSWORD not set for the server on " << server
            << ": TCP part skipped\n";
    else
        suite.places.push_back({"tcp", server + ":", {}});

    out << "labtransfer_bench: rows";
    for (const SuiteRow& row : kRows)
        if (options.rows.count(row.name) > 0)
            out << " " << row.name;
    out << "; work in " << suite.work.string() << "\n";
    for (const SuiteRow& row : kRows)
        if (options.rows.count(row.name) > 0)
            row.run(suite, out);
    PrintTargets(out, suite.targets);
    PrintTotalSeconds(out, started);
    return suite.complete ? 0 : 1;
}

} // namespace bench
