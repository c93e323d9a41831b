// DailyTransfer as a scheduler runs it: a copy of the program with its own Reg.INI beside
// it, over real embedded databases, judged by its exit status, its output and the rows.

#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

namespace {

using testsupport::ExecuteSql;
using testsupport::ProcessResult;
using Rows = std::vector<std::string>;

class DailyTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbs = CreateTransferDatabases(dir);
        program = dir.File("DailyTransfer");
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    }

    /// Runs the program copy with no display, as from a scheduler.
    ProcessResult Run(std::vector<std::pair<std::string, std::string>> env = {},
                      std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), program);
        return testsupport::RunProcess(arguments, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    void WriteIni() { WriteRegIni(dir.Path(), dbs.patient, dbs.lab); }

    testsupport::TempDir dir;
    TransferDatabases dbs;
    std::string program;
};

/// The unhandled-error report as it reaches standard error.
void ExpectReport(const ProcessResult& result, const std::string& errorClass,
                  const std::string& messagePattern) {
    EXPECT_EQ(result.exitStatus, 1);
    const std::regex report("Exception " + errorClass +
                            " in module DailyTransfer at [0-9A-F]{8}\\.\r\n" + messagePattern +
                            "\r\n");
    EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
    EXPECT_EQ(result.out, "");
}

// Cards and the day's tests: matched, matched on two initials only, results with NULL,
// empty and blank values, a test already copied, and tests of yesterday and tomorrow.
constexpr const char* kCards =
    "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
    "insert into karta values (20, 'Петрова', 'Мария', null);"
    "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');"
    "insert into karta values (40, 'Кузнецова', 'Анна', 'Юрьевна');"
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
    " values (40, 51, 61, current_date, 'уже есть');";
constexpr const char* kTests =
    "insert into issled values (1, 1, 10, current_date, 'Иванов', 'Иван', 'Петрович');"
    "insert into issled values (2, 2, 20, current_date, 'Петрова', 'Мария', 'Сергеевна');"
    "insert into issled values (3, 1, 30, current_date - 1, 'Сидоров', 'Олег', 'Ильич');"
    "insert into issled values (4, 1, 30, current_date + 1, 'Сидоров', 'Олег', 'Ильич');"
    "insert into issled values (5, 1, 40, current_date, 'Кузнецова', 'Анна', 'Юрьевна');"
    "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
    "insert into lab_issl_bol values (2, 1, 1, 2, null);"
    "insert into lab_issl_bol values (3, 1, 1, 3, '');"
    "insert into lab_issl_bol values (4, 2, 2, 4, '  ');"
    "insert into lab_issl_bol values (5, 3, 1, 1, 'вчера');"
    "insert into lab_issl_bol values (6, 4, 1, 1, 'завтра');"
    "insert into lab_issl_bol values (7, 5, 1, 2, 'ещё');";

TEST_F(DailyTransferTest, CopiesTheServersDayOnceAndSaysNothing) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();

    const ProcessResult first = Run();
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    const Rows expected = {
        "10 51 61 " + today + " [135]",
        "10 51 63 " + today + " <null>",
        "20 52 64 " + today + " [  ]",
        "40 51 61 " + today + " [уже есть]",
    };
    EXPECT_EQ(PatientResults(dbs.patient), expected);

    const ProcessResult second = Run();
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(PatientResults(dbs.patient), expected) << "a second start copies nothing";
}

TEST_F(DailyTransferTest, WithoutRegIniTheReportSaysTheDatabaseNameIsMissing) {
    ExpectReport(Run(), "EIBClientError", "Database name is missing\\.");
    EXPECT_EQ(PatientResults(dbs.patient), Rows{});
}

TEST_F(DailyTransferTest, AStaleDisplayStillGetsTheReportOnStandardError) {
    // DISPLAY inherited from a session that is gone: no X server answers there.
    const ProcessResult result = testsupport::RunProcess({program}, {{"DISPLAY", ":9999"}},
                                                         {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ExpectReport(result, "EIBClientError", "Database name is missing\\.");
}

TEST_F(DailyTransferTest, AnUnreachableLaboratoryEndsTheRunAndLeavesThePatientUnchanged) {
    ExecuteSql(dbs.patient, kCards);
    WriteRegIni(dir.Path(), dbs.patient, dir.File("gone/lab.fdb"));
    const ProcessResult result = Run();
    ExpectReport(result, "EIBInterBaseError", "[^]*gone/lab\\.fdb[^]*\\.");
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u);
}

TEST_F(DailyTransferTest, WithoutTheClientLibraryTheReportComesFirst) {
    WriteIni();
    ExpectReport(Run({{"LABTRANSFER_FBCLIENT", "libfbclient-not-here.so.2"}}), "EIBClientError",
                 "InterBase library libfbclient-not-here\\.so\\.2 not found in the path\\. Please "
                 "install InterBase to use this functionality\\.");
}

TEST_F(DailyTransferTest, AFailedTestIsReportedUndoneAndCopiedByALaterRun) {
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    ExecuteSql(dbs.lab, std::string(kTests) + "update lab_issl_bol set result = 'FAIL'"
                                              " where n_lbol = 3;");
    WriteIni();

    const ProcessResult failed = Run();
    EXPECT_EQ(failed.exitStatus, 2);
    EXPECT_EQ(failed.out, "");
    const std::regex line("DailyTransfer: test not copied: card 10, type code 101, day "
                          "[0-9-]{10}, indicator \"Лейкоциты\": [^\n]*NO_FAIL[^\n]*\n");
    EXPECT_TRUE(std::regex_match(failed.err, line)) << failed.err;
    for (const std::string& row : PatientResults(dbs.patient))
        EXPECT_NE(row.substr(0, 3), "10 ") << "a row of the failed test was left: " << row;

    ExecuteSql(dbs.lab, "update lab_issl_bol set result = '6,2' where n_lbol = 3;");
    const ProcessResult later = Run();
    EXPECT_EQ(later.exitStatus, 0) << later.err;
    EXPECT_EQ(later.err, "");
    const Rows rows = PatientResults(dbs.patient);
    ASSERT_EQ(rows.size(), 4u) << "card 10's two results with a value, 20's one, 40's own";
    EXPECT_EQ(rows[0].substr(0, 9), "10 51 61 ");
    EXPECT_EQ(rows[1].substr(rows[1].size() - 5), "[6,2]");
}

// --- the command line ------------------------------------------------------------------

TEST_F(DailyTransferTest, HelpAndVersionReadNoSettingsAndTouchNoDatabase) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang the run.
    ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);
    for (const char* argument : {"--help", "-h"}) {
        const ProcessResult help = Run({}, {argument});
        ASSERT_FALSE(help.timedOut) << argument;
        EXPECT_EQ(help.exitStatus, 0) << argument;
        EXPECT_EQ(help.err, "") << argument;
        EXPECT_TRUE(help.out.starts_with("Usage: DailyTransfer")) << help.out;
        EXPECT_NE(help.out.find(dir.File("Reg.INI")), std::string::npos) << help.out;
    }
    const ProcessResult version = Run({}, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("DailyTransfer \\(labtransfer\\) "
                                                         "[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u) << "nothing copied";
}

TEST_F(DailyTransferTest, AnUnknownArgumentIsRefusedWithStatus64AndNothingOpened) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-x"}, {"--state-directory"}, {"today"}}) {
        const ProcessResult refused = Run({}, arguments);
        EXPECT_EQ(refused.exitStatus, 64) << arguments[0];
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(
            std::regex_match(refused.err, std::regex("DailyTransfer: [^\n]+; see 'DailyTransfer "
                                                     "--help'\n")))
            << refused.err;
        EXPECT_NE(refused.err.find(arguments[0]), std::string::npos) << refused.err;
    }
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u) << "nothing copied";
}

} // namespace
