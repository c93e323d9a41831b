// Overlapping DailyTransfer runs over embedded files shared in SuperClassic mode (the test
// environment's engine root): two processes, one pair of databases.

#include "overlapping_runs.h"
#include "transfer_databases.h"

#include <filesystem>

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

} // namespace
