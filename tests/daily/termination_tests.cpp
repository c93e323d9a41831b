// DailyTransfer ended by a signal in the middle of a run: the reports it was writing hold the
// line of every test it had decided, under names that say they are unfinished, and the
// complete reports of earlier runs stay as they were until a run replaces them whole.

#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The names in a folder.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

/// The one name in `names` but `other` that starts with `start` and ends with `end`; empty if
/// there is not exactly one.
std::string OnlyName(const std::set<std::string>& names, const std::string& start,
                     const std::string& end, const std::string& other = {}) {
    std::string found;
    int count = 0;
    for (const std::string& name : names)
        if (name != other && name.starts_with(start) && name.ends_with(end)) {
            found = name;
            ++count;
        }
    return count == 1 ? found : std::string();
}

constexpr const char* kHeader = "day,card,type code,type name,outcome,rows written,rows skipped,"
                                "skipped reasons,message\r\n";

TEST(DailyTransferTermination, AKilledRunLeavesWhatItDidUnfinishedAndTheLastReportsWhole) {
    // Killed, ended by a termination signal, or ended by an error (the server cancels the
    // insert under way, as an administrator can): 0 stands for the error.
    for (const int signal : {SIGKILL, SIGTERM, 0}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        testsupport::TempDir dir;
        const TransferDatabases dbs = CreateTransferDatabases(dir);
        // The last day's result takes the patient database long to store.
        AddSlowResultTrigger(dbs.patient);
        testsupport::ExecuteSql(dbs.patient,
                                "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
        // A period's tests come in the order of their days: two are copied before the third.
        testsupport::ExecuteSql(
            dbs.lab,
            "insert into issled values (1, 1, 10, current_date - 2, 'Иванов', 'Иван', 'П');"
            "insert into issled values (2, 1, 10, current_date - 1, 'Иванов', 'Иван', 'П');"
            "insert into issled values (3, 1, 10, current_date, 'Иванов', 'Иван', 'П');"
            "insert into lab_issl_bol values (1, 1, 1, 1, 'D-2');"
            "insert into lab_issl_bol values (2, 2, 1, 1, 'D-1');"
            "insert into lab_issl_bol values (3, 3, 1, 1, 'SLOW');");
        const auto day = [&dbs](int back) {
            return testsupport::QueryRows(dbs.lab, "select current_date - " + std::to_string(back) +
                                                       " from rdb$database")[0][0]
                .value();
        };
        const fs::path reports = dir.Path() / "reports";
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
        testsupport::WriteFile(dir.File("Reg.INI"), testsupport::ReadFile(dir.File("Reg.INI")) +
                                                        "ReportDirectory=" + reports.string() +
                                                        "\r\n");
        const std::string program = dir.File("DailyTransfer");
        fs::copy_file(DAILY_TRANSFER_PATH, program);
        // The complete reports of an earlier run.
        const fs::path night = dir.Path() / "night.csv";
        testsupport::WriteFile(night, "an earlier run's report\r\n");
        fs::create_directory(reports);
        const std::string earlier = "2000-01-01T21-30-00-DailyTransfer.csv";
        testsupport::WriteFile(reports / earlier, "an earlier run's report\r\n");

        const std::vector<std::string> argv = {program, "--from",   day(2),        "--to",
                                               day(0),  "--report", night.string()};
        testsupport::ChildProcess daily =
            testsupport::StartProcess(argv, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(WaitForSlowResult(dbs.patient, daily))
            << "the slow insert was never seen running";
        if (signal != 0)
            daily.Signal(signal);
        else
            testsupport::ExecuteSql(dbs.patient, "delete from mon$statements "
                                                 "where mon$attachment_id <> current_connection "
                                                 "and mon$state = 1;");
        const testsupport::ProcessResult killed = daily.Wait(60s);
        EXPECT_EQ(killed.exitStatus, signal != 0 ? 128 + signal : 1) << killed.err;

        // What the run did is in the patient database and in both reports, each in a file
        // whose name says it is unfinished; the earlier reports are as they were.
        EXPECT_EQ(PatientResults(dbs.patient).size(), 2u);
        const std::string lines = std::string(kHeader) + day(2) +
                                  ",10,101,Общий анализ крови,copied,1,0,,\r\n" + day(1) +
                                  ",10,101,Общий анализ крови,copied,1,0,,\r\n";
        EXPECT_EQ(testsupport::ReadFile(night), "an earlier run's report\r\n");
        const std::string unfinished = OnlyName(Names(dir.Path()), "night-unfinished-", ".csv");
        ASSERT_NE(unfinished, "") << testing::PrintToString(Names(dir.Path()));
        EXPECT_EQ(testsupport::ReadFile(dir.File(unfinished)), lines);
        // A run that ends by an error says where its lines are.
        if (signal == 0) {
            EXPECT_NE(killed.err.find("DailyTransfer: report unfinished: the tests examined "
                                      "before the error are in " +
                                      dir.File(unfinished) + "; " + night.string() +
                                      " is left as it was\n"),
                      std::string::npos)
                << killed.err;
        }
        const std::set<std::string> inFolder = Names(reports);
        ASSERT_EQ(inFolder.size(), 2u) << testing::PrintToString(inFolder);
        EXPECT_EQ(testsupport::ReadFile(reports / earlier), "an earlier run's report\r\n");
        const std::string unfinishedInFolder = OnlyName(inFolder, "", ".csv", earlier);
        EXPECT_NE(unfinishedInFolder.find("-DailyTransfer-unfinished-"), std::string::npos)
            << unfinishedInFolder;
        EXPECT_EQ(testsupport::ReadFile(reports / unfinishedInFolder), lines);

        // The next run, whole, replaces the report it names and leaves its own in the folder
        // under its run's name; the killed run's files stay as the record of what it did.
        testsupport::ExecuteSql(dbs.patient, "drop trigger slow_result;");
        const testsupport::ProcessResult next =
            testsupport::RunProcess(argv, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(next.exitStatus, 0) << next.err;
        EXPECT_EQ(next.err, "");
        const std::string whole = testsupport::ReadFile(night);
        EXPECT_EQ(
            whole.rfind(std::string(kHeader) + day(2) + ",10,101,Общий анализ крови,present,", 0),
            0u)
            << whole;
        EXPECT_TRUE(
            whole.ends_with("\r\n" + day(0) + ",10,101,Общий анализ крови,copied,1,0,,\r\n"))
            << whole;
        EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 4) << whole;
        EXPECT_EQ(Names(dir.Path()).count(unfinished), 1u);
        const std::set<std::string> after = Names(reports);
        ASSERT_EQ(after.size(), 3u) << testing::PrintToString(after);
        const std::string complete = OnlyName(after, "", "-DailyTransfer.csv", earlier);
        ASSERT_NE(complete, "") << testing::PrintToString(after);
        EXPECT_EQ(testsupport::ReadFile(reports / complete), whole);
    }
}

} // namespace
