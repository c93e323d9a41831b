// DailyTransfer --from/--to copies what the window copies for the same period: both programs
// over the same fixture, each in databases of its own, compared row for row.

#include "box_answerer.h"
#include "form1.h"

#include "fixture.h"
#include "process.h"
#include "transfer_databases.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::ExecuteSql;
using testsupport::TempDir;

// Cards: a full name; a NULL patronymic (never matched when the patronymic counts); a
// patronymic the laboratory wrote with another initial.
constexpr const char* kCards =
    "insert into karta (nom, fam, Imja, Otch) values (1, 'Иванов', 'Иван', 'Иванович');"
    "insert into karta (nom, fam, Imja, Otch) values (2, 'Петрова', 'Мария', null);"
    "insert into karta (nom, fam, Imja, Otch) values (3, 'Сидоров', 'Олег', 'Ильич');";
// Tests of 4 to 7 March 2005; the period is the 5th and the 6th.
constexpr const char* kTests = R"(
    insert into issled values (1, 1, 1, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
    insert into issled values (2, 1, 2, '2005-03-05', 'Петрова', 'Мария', 'Сергеевна');
    insert into issled values (3, 2, 3, '2005-03-06', 'Сидоров', 'Олег', 'Петрович');
    insert into issled values (4, 2, 1, '2005-03-04', 'Иванов', 'Иван', 'Иванович');
    insert into issled values (5, 1, 1, '2005-03-07', 'Иванов', 'Иван', 'Иванович');
    insert into issled values (6, 1, 3, '2005-03-06', 'Сидоров', 'Олег', 'Иванович');
    insert into lab_issl_bol values (1, 1, 1, 1, '140');
    insert into lab_issl_bol values (2, 1, 1, 2, '4.5');
    insert into lab_issl_bol values (3, 2, 1, 1, '120');
    insert into lab_issl_bol values (4, 3, 2, 4, '5.2');
    insert into lab_issl_bol values (5, 4, 2, 4, '6.1');
    insert into lab_issl_bol values (6, 5, 1, 1, '150');
    insert into lab_issl_bol values (7, 6, 1, 2, '3.9');
)";

/// A pair of databases with the fixture, and its Reg.INI.
struct Copy {
    Copy() {
        ExecuteSql(dbs.patient, kCards);
        ExecuteSql(dbs.lab, kTests);
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    }
    TempDir dir;
    TransferDatabases dbs = CreateTransferDatabases(dir);
};

/// The window's rows after one press over 05.03.2005 to 06.03.2005; with `reports`, Reg.INI
/// names it as ReportDirectory.
std::vector<std::string> CopiedByTheWindow(const std::string& reports = {}) {
    Copy copy;
    if (!reports.empty())
        testsupport::WriteFile(copy.dir.File("Reg.INI"),
                               testsupport::ReadFile(copy.dir.File("Reg.INI")) +
                                   "ReportDirectory=" + reports + "\r\n");
    BoxAnswerer boxes;
    auto form = std::make_unique<TForm1>(copy.dir.File("Reg.INI"),
                                         DateLayout{DateLayout::Order::DayFirst, u'.', true});
    form->show();
    for (auto [edit, text] :
         {std::pair{form->DateEdit1, "05.03.2005"}, std::pair{form->DateEdit2, "06.03.2005"}}) {
        edit->setFocus();
        edit->home(false);
        QTest::keyClicks(edit, text);
    }
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"});
    form.reset();
    return PatientResults(copy.dbs.patient);
}

/// DailyTransfer's rows after a period copy of 2005-03-05 to 2005-03-06, with a state
/// directory named that it must leave alone.
std::vector<std::string> CopiedByDailyTransfer(const std::vector<std::string>& options) {
    Copy copy;
    const std::string program = copy.dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    const std::string state = copy.dir.File("state");
    std::filesystem::create_directory(state);
    testsupport::WriteFile(state + "/last-completed-day", "2005-03-01\n");
    std::vector<std::string> arguments{program, "--from", "2005-03-05", "--to", "2005-03-06"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const testsupport::ProcessResult run = testsupport::RunProcess(
        arguments, {{"STATE_DIRECTORY", state}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testsupport::ReadFile(state + "/last-completed-day"), "2005-03-01\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state),
                            std::filesystem::directory_iterator{}),
              1)
        << "a period copy writes no state";
    return PatientResults(copy.dbs.patient);
}

TEST(PeriodCopyAgreement, DailyTransferWithThePatronymicCopiesWhatTheWindowCopies) {
    const std::vector<std::string> window = CopiedByTheWindow();
    const std::vector<std::string> expected = {
        "1 51 61 2005-03-05 [140]", "1 51 62 2005-03-05 [4.5]", "3 51 62 2005-03-06 [3.9]"};
    EXPECT_EQ(window, expected) << "the fixture shows what the window decides";
    EXPECT_EQ(CopiedByDailyTransfer({"--match-patronymic"}), window);
    // Without it, the daily rule: the NULL patronymic and the other initial match too.
    const std::vector<std::string> dailyRule = {
        "1 51 61 2005-03-05 [140]", "1 51 62 2005-03-05 [4.5]", "2 51 61 2005-03-05 [120]",
        "3 51 62 2005-03-06 [3.9]", "3 52 64 2005-03-06 [5.2]"};
    EXPECT_EQ(CopiedByDailyTransfer({}), dailyRule);
}

TEST(PeriodCopyAgreement, TheWindowsRunLeavesItsReportInReportDirectory) {
    TempDir dir;
    const std::string reports = dir.File("reports");
    EXPECT_EQ(CopiedByTheWindow(reports).size(), 3u);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(reports))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-RangeTransfer\.csv)")))
        << files[0];
    // A line per listed test, the copied ones with the rows the window wrote.
    const std::string report = testsupport::ReadFile(files[0].string());
    for (const char* line : {
             "2005-03-05,1,101,Общий анализ крови,copied,2,0,,\r\n",
             "2005-03-06,3,101,Общий анализ крови,copied,1,0,,\r\n",
             "2005-03-05,2,101,Общий анализ крови,initials,0,0,,initials differ: patronymic\r\n",
             "2005-03-06,3,102,Биохимия,initials,0,0,,initials differ: patronymic\r\n",
         })
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << report;
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

} // namespace
