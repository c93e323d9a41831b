// DailyTransfer when the patient database's server cancels its request mid-copy (here an
// administrator cancelling it through the monitoring tables): the run ends at once with one
// report and exit status 1, instead of a line per test and a run that goes on.

#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(DailyTransferRunEnding, ACancelledRequestEndsTheRunWithOneReportAndExitStatusOne) {
    testsupport::TempDir dir;
    const TransferDatabases dbs = CreateTransferDatabases(dir);
    // The second test's result takes the patient database long to store: longer than a loaded
    // machine may take to start the two isql processes that see it and cancel it.
    AddSlowResultTrigger(dbs.patient);
    testsupport::ExecuteSql(dbs.patient,
                            "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
                            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
                            "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');");
    testsupport::ExecuteSql(
        dbs.lab, "insert into issled values (1, 1, 10, current_date, 'Иванов', 'Иван', 'П');"
                 "insert into issled values (2, 2, 20, current_date, 'Петров', 'Пётр', 'И');"
                 "insert into issled values (3, 1, 30, current_date, 'Сидоров', 'Олег', 'И');"
                 "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
                 "insert into lab_issl_bol values (2, 2, 2, 1, 'SLOW');"
                 "insert into lab_issl_bol values (3, 3, 1, 1, '145');");
    WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    const std::string program = dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);

    testsupport::ChildProcess daily =
        testsupport::StartProcess({program}, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
    // Cancel the slow insert once the run has started it: another connection's active
    // statement. The monitoring tables may not show it active yet at the first look (the run's
    // process answers the request for them in its own time), so the cancel is asked again
    // until the run ends; a statement of the run's error path is no copy to keep.
    const bool cancelled = WaitForSlowResult(dbs.patient, daily);
    for (int attempt = 0; cancelled && attempt < 20 && !daily.Ended(); ++attempt) {
        testsupport::ExecuteSql(dbs.patient, "delete from mon$statements "
                                             "where mon$attachment_id <> current_connection "
                                             "and mon$state = 1;");
        for (int wait = 0; wait < 20 && !daily.Ended(); ++wait)
            std::this_thread::sleep_for(100ms);
    }
    const testsupport::ProcessResult run = daily.Wait(240s);
    ASSERT_TRUE(cancelled) << "the slow insert was never seen running\n" << run.err;

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("Exception EIBInterBaseError in module DailyTransfer"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("test not copied"), std::string::npos) << run.err;
    const auto rows = PatientResults(dbs.patient);
    ASSERT_EQ(rows.size(), 1u) << "the run went on after the cancel";
    EXPECT_EQ(rows[0].substr(0, 9), "10 51 61 ");
}

} // namespace
