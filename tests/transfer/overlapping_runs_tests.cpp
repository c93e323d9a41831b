// Overlapping DailyTransfer runs over embedded files shared in SuperClassic mode (the test
// environment's engine root): two processes, one pair of databases.

#include "overlapping_runs.h"
#include "transfer/transfer.h"
#include "transfer_databases.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

TEST(OverlappingRuns, OverEmbeddedFilesEveryTestIsCopiedOnce) {
    const int tests = overlap::FromEnvironment("LABTRANSFER_OVERLAP_TESTS", 150);
    const int rounds = overlap::FromEnvironment("LABTRANSFER_OVERLAP_ROUNDS", 1);
    testsupport::TempDir dir;
    const TransferDatabases dbs = CreateTransferDatabases(dir);
    testsupport::ExecuteSql(dbs.lab, overlap::LabTests(tests));
    testsupport::ExecuteSql(dbs.patient, overlap::Cards(tests));
    overlap::RecomputeIndexStatistics(dbs.lab);
    overlap::RecomputeIndexStatistics(dbs.patient);
    WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    const std::string program = dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);

    const auto run = [&] {
        return testsupport::RunProcess({program}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}, 300s);
    };
    const auto reset = [&] { testsupport::ExecuteSql(dbs.patient, "delete from lab_issl_bol;"); };
    const auto count = [&] { return overlap::CountCopies(dbs.patient, tests); };

    // One run alone, to know how long a run lasts here.
    const auto start = std::chrono::steady_clock::now();
    const auto alone = run();
    const auto runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    ASSERT_EQ(count().complete, tests);

    overlap::ExpectEveryTestCopiedOnce(run, reset, count, tests,
                                       {0ms, 0ms, 5ms, 10ms, 20ms, runTime / 4, runTime / 2},
                                       rounds, "embedded, SuperClassic");
}

/// The server's current day, as the nightly run's source query takes it.
std::chrono::year_month_day ServerToday(const std::string& database) {
    const auto rows = testsupport::QueryRows(database, "select current_date from rdb$database");
    int y = 0;
    unsigned m = 0, d = 0;
    if (rows.size() != 1 || !rows[0][0] ||
        std::sscanf(rows[0][0]->c_str(), "%d-%u-%u", &y, &m, &d) != 3)
        throw std::runtime_error("no current date from the server");
    return std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d);
}

// A long period copy (the operator's window, or a period copy from the command line) and a
// nightly run that starts while it goes on: the nightly run waits its turns at the
// reservation and completes, with LockTimeout=1 though Firebird counts such a bound in whole
// seconds (left to Firebird it ends a wait after 0.2 s to 1 s, sooner than the other run
// keeps the reservation).
TEST(OverlappingRuns, ANightlyRunStartedInTheMiddleOfALongPeriodCopyWaitsItsTurnsAndCompletes) {
    const int tests = overlap::FromEnvironment("LABTRANSFER_LONG_COPY_TESTS", 2000);
    testsupport::TempDir dir;
    const TransferDatabases dbs = CreateTransferDatabases(dir);
    testsupport::ExecuteSql(dbs.lab, overlap::LabTests(tests));
    testsupport::ExecuteSql(dbs.patient, overlap::Cards(tests));
    overlap::RecomputeIndexStatistics(dbs.lab);
    overlap::RecomputeIndexStatistics(dbs.patient);
    WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    {
        std::ofstream ini(dir.File("Reg.INI"), std::ios::app | std::ios::binary);
        ini << "LockTimeout=1\r\n";
    }
    const std::string program = dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);

    TransferConnections connections;
    connections.OpenConnections(dir.File("Reg.INI"));
    ASSERT_EQ(connections.Settings.LockTimeout, 1);
    TransferOptions period;
    period.DateFilter = TDateFilter::Period;
    period.FirstDay = period.LastDay = ServerToday(dbs.lab);
    std::optional<testsupport::ChildProcess> nightly;
    int listed = 0;
    period.OnSourceRow = [&] {
        if (++listed == tests / 4)
            nightly.emplace(testsupport::StartProcess({program, "--verbose"}, {},
                                                      {"DISPLAY", "WAYLAND_DISPLAY"}));
    };
    const auto start = std::chrono::steady_clock::now();
    const TransferSummary summary = TransferAnalyses(connections, period);
    const auto periodTime = std::chrono::steady_clock::now() - start;
    connections.CloseConnections();
    ASSERT_TRUE(nightly) << "the nightly run was never started";
    const testsupport::ProcessResult night = nightly->Wait(300s);

    const auto nightTime = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(night.exitStatus, 0) << night.err;
    // The summary line alone (--verbose), no error.
    EXPECT_TRUE(night.err.starts_with("DailyTransfer: run completed")) << night.err;
    EXPECT_EQ(std::count(night.err.begin(), night.err.end(), '\n'), 1) << night.err;
    const overlap::Copies copies = overlap::CountCopies(dbs.patient, tests);
    EXPECT_EQ(copies.complete, tests);
    EXPECT_EQ(copies.duplicated, 0);
    EXPECT_EQ(copies.partial, 0);
    std::printf("long period copy: %ld of %d tests copied by it in %.1f s; the nightly run, "
                "started at its test %d, ended %.1f s after the period copy began: %s",
                summary.AnalysesCopied, tests, std::chrono::duration<double>(periodTime).count(),
                tests / 4, std::chrono::duration<double>(nightTime).count(), night.err.c_str());
}

} // namespace
