// Overlapping DailyTransfer runs against the private server over TCP, both acting in role
// DOK as an unprivileged user: the guard's reservation must be allowed to that role.

#include "overlapping_runs.h"
#include "private_server.h"

#include <filesystem>

namespace {

using namespace std::chrono_literals;

// Loads both databases with the same number of tests, times one run of DailyTransfer on its own,
// then hands the run, reset and count steps to the shared overlap check with intervals partly
// drawn from that time. SYSDBA prepares and counts, while the program logs in as the test user, so
// a right missing from the role shows in the runs and not in the setup.
TEST(OverlappingRunsOverTcp, EveryTestIsCopiedOnce) {
    const int tests = overlap::FromEnvironment("LABTRANSFER_OVERLAP_TESTS", 150);
    const int rounds = overlap::FromEnvironment("LABTRANSFER_OVERLAP_ROUNDS", 1);
    const testserver::PrivateServer server;
    const std::string& patient = server.patient;
    const std::string& lab = server.lab;
    const testsupport::IsqlLogin& sysdba = server.sysdba;

    testsupport::ExecuteSql(lab,
                            "delete from lab_issl_bol; delete from issled;"
                            "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                            "insert into sp_lab_issled values (1, 101, 'Общий анализ крови');"
                            "insert into sp_priz_lab_issl values (1, 201, 'Гемоглобин');"
                            "insert into sp_priz_lab_issl values (2, 202, 'Эритроциты');"
                            "insert into sp_priz_lab_issl values (3, 203, 'Лейкоциты');" +
                                overlap::LabTests(tests),
                            sysdba);
    // The same codes sit under other keys here: 101 is row 51 instead of 1, and 201 is row 61
    // instead of 1, so a key carried over untranslated would match no dictionary row.
    testsupport::ExecuteSql(patient,
                            "delete from lab_issl_bol; delete from karta;"
                            "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                            "insert into sp_lab_issled values (51, 101, 'Общий анализ крови');"
                            "insert into sp_priz_lab_issl values (61, 201, 'Гемоглобин');"
                            "insert into sp_priz_lab_issl values (62, 202, 'Эритроциты');"
                            "insert into sp_priz_lab_issl values (63, 203, 'Лейкоциты');" +
                                overlap::Cards(tests),
                            sysdba);
    // Firebird does not refresh an index's stored selectivity as rows come in, so this follows the
    // bulk inserts.
    overlap::RecomputeIndexStatistics(lab, sysdba);
    overlap::RecomputeIndexStatistics(patient, sysdba);

    testsupport::TempDir dir;
    const std::string program = dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    testsupport::WriteFile(dir.File("Reg.INI"),
                           "[options]\nDBPath=" + patient + "\nDBPath_lab=" + lab + "\n");
    const auto run = [&] {
        return testsupport::RunProcess({program}, server.UserEnvironment(),
                                       {"DISPLAY", "WAYLAND_DISPLAY"}, 300s);
    };
    // Only the copied results go; cards and dictionaries stay, so the same tests can be copied
    // again.
    const auto reset = [&] {
        testsupport::ExecuteSql(patient, "delete from lab_issl_bol;", sysdba);
    };
    const auto count = [&] { return overlap::CountCopies(patient, tests, sysdba); };

    const auto start = std::chrono::steady_clock::now();
    const auto alone = run();
    const auto runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // A run that failed early would give a misleadingly short runTime, so its exit status and its
    // copies are checked before the time is used.
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    ASSERT_EQ(count().complete, tests);

    // The last two intervals follow the measured run: 2000 ms gives 500 ms and 1000 ms.
    overlap::ExpectEveryTestCopiedOnce(run, reset, count, tests,
                                       {0ms, 0ms, 5ms, 10ms, 20ms, runTime / 4, runTime / 2},
                                       rounds, "TCP");
    reset();
}

} // namespace
