// The record compared with the laboratory, as DailyTransfer tells it: one fixture in which a
// night's copy was followed by what a laboratory does every week (a value corrected, a test
// moved to another card, a result removed, a test removed, a result entered late), beside
// tests that agree; each test's outcome and named indicators are checked in the report of
// --verify, of a nightly run and of a period run, with the result column VARCHAR and CHAR.

#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testsupport::ExecuteSql;
using testsupport::ProcessResult;

/// The cards, and the tests of one day (:day) the program copies before the laboratory
/// changes: codes 101 and 102 are the types, 201, 202, 203 and 211 the indicators; 299 and
/// code 0 are indicators the patient side lacks, which no copy writes.
constexpr const char* kCards =
    "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
    "insert into karta values (11, 'Петров', 'Пётр', 'Ильич');"
    "insert into karta values (12, 'Сидоров', 'Семён', 'Олегович');"
    "insert into karta values (13, 'Кузнецов', 'Олег', null);"
    "insert into karta values (14, 'Смирнов', 'Иван', 'Юрьевич');"
    "insert into karta values (2147483647, 'Орлова', 'Анна', 'Ивановна');"
    // A code held twice: the copy takes the first row the server delivers.
    "insert into sp_priz_lab_issl values (65, 211, 'Глюкоза (2)');";
constexpr const char* kTests = R"(
    insert into issled values (1, 1, 10, :day, 'Иванов', 'Иван', 'Петрович');
    insert into lab_issl_bol values (11, 1, 1, 1, '132');
    insert into lab_issl_bol values (12, 1, 1, 2, '4,5');
    insert into issled values (2, 2, 10, :day, 'Иванов', 'Иван', 'Петрович');
    insert into lab_issl_bol values (21, 2, 2, 4, '5,2');
    insert into issled values (3, 1, 12, :day, 'Сидоров', 'Семён', 'Олегович');
    insert into lab_issl_bol values (31, 3, 1, 1, '140');
    insert into lab_issl_bol values (32, 3, 1, 2, '4,6');
    insert into lab_issl_bol values (33, 3, 1, 3, '7');
    insert into issled values (4, 2, 12, :day, 'Сидоров', 'Семён', 'Олегович');
    insert into lab_issl_bol values (41, 4, 2, 4, '6,0');
    insert into issled values (5, 1, 11, :day, 'Петров', 'Пётр', 'Ильич');
    insert into lab_issl_bol values (51, 5, 1, 1, '150');
    insert into issled values (6, 1, 2147483647, :day, 'Орлова', 'Анна', 'Ивановна');
    insert into lab_issl_bol values (61, 6, 1, 1, '');
    insert into lab_issl_bol values (62, 6, 1, 2, null);
    insert into lab_issl_bol values (63, 6, 1, 3, '  ');
    insert into issled values (7, 1, 13, :day, 'Кузнецов', 'Олег', 'Олегович');
    insert into lab_issl_bol values (71, 7, 1, 1, '120');
    insert into lab_issl_bol values (72, 7, 1, 9, 'вне словаря');
    insert into lab_issl_bol values (73, 7, 1, 8, 'код 0');
    insert into issled values (8, 2, 13, :day, 'Кузнецов', 'Олег', 'Олегович');
    insert into lab_issl_bol values (81, 8, 2, 4, '5');
    insert into issled values (9, 1, 14, :day, 'Смирнов', 'Иван', 'Юрьевич');
    insert into lab_issl_bol values (91, 9, 1, 1, '133');
    insert into issled values (10, 1, 14, :day, 'Смирнов', 'Иван', 'Юрьевич');
    insert into lab_issl_bol values (101, 10, 1, 1, '133');
)";
/// What the laboratory does after the copy: corrects test 1's haemoglobin, moves test 2 to
/// card 11, removes a result of test 3 and the whole of test 4, and enters a result of test 5
/// late.
constexpr const char* kLaboratoryChanges = R"(
    update lab_issl_bol set result = '99' where n_lbol = 11;
    update issled set nom = 11, fam = 'Петров', Imja = 'Пётр', Otch = 'Ильич' where n_issled = 2;
    delete from lab_issl_bol where n_lbol = 33;
    delete from lab_issl_bol where n_issled = 4;
    delete from issled where n_issled = 4;
    insert into lab_issl_bol values (52, 5, 1, 2, '4,9');
)";

const char* const kPresent = "present";

/// One line of a report, as a test compares it.
struct ReportLine {
    std::string card, typeCode, outcome, rowsWritten, message;
    bool operator==(const ReportLine&) const = default;
    bool operator<(const ReportLine& other) const {
        return std::tie(card, typeCode, outcome, message) <
               std::tie(other.card, other.typeCode, other.outcome, other.message);
    }
};

void PrintTo(const ReportLine& line, std::ostream* out) {
    *out << line.card << "," << line.typeCode << "," << line.outcome << "," << line.rowsWritten
         << "," << line.message;
}

/// Every test of the fixture after the changes, as every kind of run tells it. A test that
/// agrees is told by its outcome alone (its message is the outcome table's).
const std::vector<ReportLine> kEveryTest = {
    {"10", "101", "values-differ", "0", "values differ: 201 (record \"132\", laboratory \"99\")"},
    {"10", "102", "not-in-laboratory", "0",
     "the record holds 1 result of this card, type code and day; the laboratory lists no such "
     "test"},
    {"11", "102", "copied", "1", ""},
    {"12", "101", "results-extra", "0", "results extra: 203"},
    {"12", "102", "not-in-laboratory", "0",
     "the record holds 1 result of this card, type code and day; the laboratory lists no such "
     "test"},
    {"11", "101", "results-missing", "0", "results missing: 202"},
    {"2147483647", "101", kPresent, "0", ""},
    {"13", "101", kPresent, "0", ""},
    {"13", "102", kPresent, "0", ""},
    {"14", "101", kPresent, "0", ""},
    {"14", "101", kPresent, "0", ""},
};

/// The fields of one CSV line (RFC 4180: quoted fields, quotes doubled inside).
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

/// The test lines of a report, sorted; a test that agrees without its message.
std::vector<ReportLine> ReportLines(const std::string& report) {
    std::vector<ReportLine> lines;
    std::istringstream in(report);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> f = CsvFields(line);
        if (f.size() != 9) {
            ADD_FAILURE() << "not a report line: " << line;
            continue;
        }
        const bool told = f[4] != kPresent && f[4] != "copied";
        lines.push_back({f[1], f[2], f[4], f[5], told ? f[8] : ""});
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<ReportLine> Sorted(std::vector<ReportLine> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

/// Which run tells of the fixture.
enum class RunKind { Verify, Nightly, Period };
/// The result column of both databases.
enum class Column { Varchar, Char };

const char* const kDisagreementLine =
    "DailyTransfer: the record disagrees with the laboratory on 5 tests (values differ 1, "
    "results extra 1, results missing 1, not in laboratory 2); each is named in the report (";

/// The fixture built, copied by the program and changed by the laboratory.
class ChangedAfterTheCopy : public testing::Test {
protected:
    void Build(Column column) {
        dbs = CreateTransferDatabases(dir);
        // Fixed-length columns of two widths: the laboratory's value comes padded, and the
        // record pads it further.
        if (column == Column::Char) {
            ExecuteSql(dbs.lab, "alter table lab_issl_bol alter result type char(60);");
            ExecuteSql(dbs.patient, "alter table lab_issl_bol alter result type char(80);");
        }
        day = testsupport::QueryRows(dbs.lab, "select current_date - 1 from rdb$database")[0][0]
                  .value();
        ExecuteSql(dbs.patient, kCards);
        std::string tests = kTests;
        for (std::size_t at; (at = tests.find(":day")) != std::string::npos;)
            tests.replace(at, 4, "'" + day + "'");
        ExecuteSql(dbs.lab, tests);
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
        program = dir.File("DailyTransfer");
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
        // The program copies the day itself; then the laboratory changes.
        const ProcessResult copy = Run({"--from", day, "--to", day});
        ASSERT_EQ(copy.exitStatus, 0) << copy.err;
        ASSERT_EQ(copy.err, "");
        ExecuteSql(dbs.lab, kLaboratoryChanges);
    }

    ProcessResult Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        return testsupport::RunProcess(arguments, {},
                                       {"DISPLAY", "WAYLAND_DISPLAY", "STATE_DIRECTORY"});
    }

    testsupport::TempDir dir;
    TransferDatabases dbs;
    std::string program, day;
};

class RecordAgainstLaboratory : public ChangedAfterTheCopy,
                                public testing::WithParamInterface<std::tuple<RunKind, Column>> {
protected:
    void SetUp() override { Build(std::get<1>(GetParam())); }
};

class AfterTheNextCopy : public ChangedAfterTheCopy {
protected:
    void SetUp() override { Build(Column::Varchar); }
};

TEST_P(RecordAgainstLaboratory, EveryTestIsToldByItsOutcomeAndTheIndicatorsItNames) {
    const std::string report = dir.File("report.csv");
    switch (std::get<0>(GetParam())) {
    case RunKind::Verify: {
        const std::string patientBefore = DatabaseSnapshot(dbs.patient);
        const std::string labBefore = DatabaseSnapshot(dbs.lab);
        const ProcessResult every =
            Run({"--verify", "--from", day, "--to", day, "--verbose", "--report", report});
        EXPECT_EQ(every.exitStatus, 65) << every.err;
        EXPECT_EQ(ReportLines(testsupport::ReadFile(report)), Sorted(kEveryTest));
        // Without --verbose, the tests that do not agree only, on standard output.
        const ProcessResult told = Run({"--verify", "--from", day, "--to", day});
        EXPECT_EQ(told.exitStatus, 65) << told.err;
        std::vector<ReportLine> disagreeing;
        for (const ReportLine& line : kEveryTest)
            if (line.outcome != kPresent)
                disagreeing.push_back(line);
        EXPECT_EQ(ReportLines(told.out), Sorted(disagreeing));
        EXPECT_EQ(told.err, "DailyTransfer: the record disagrees with the laboratory on 6 tests "
                            "(copied 1, values differ 1, results extra 1, results missing 1, "
                            "not in laboratory 2); each is named in the report (standard "
                            "output)\n");
        // Both databases as they were: every table and the generator.
        EXPECT_EQ(DatabaseSnapshot(dbs.patient), patientBefore);
        EXPECT_EQ(DatabaseSnapshot(dbs.lab), labBefore);
        break;
    }
    case RunKind::Nightly: {
        // The night after: its look-back covers the day; the monitoring reads the metrics.
        testsupport::WriteFile(dir.File("Reg.INI"), testsupport::ReadFile(dir.File("Reg.INI")) +
                                                        "LookBackDays=1\nMetricsFile=" +
                                                        dir.File("metrics.prom") + "\n");
        int exitStatus = -1;
        const std::string journal =
            testsupport::RunIntoJournal(program, dir, {"--report", report}, exitStatus);
        EXPECT_EQ(exitStatus, 0) << journal;
        EXPECT_EQ(ReportLines(testsupport::ReadFile(report)), Sorted(kEveryTest));
        EXPECT_NE(journal.find("; disagreements: values differ 1, results extra 1, results "
                               "missing 1, not in laboratory 2\n"),
                  std::string::npos)
            << journal;
        EXPECT_NE(journal.find(std::string("<4>") + kDisagreementLine + report + ")\n"),
                  std::string::npos)
            << journal;
        const std::string metrics = testsupport::ReadFile(dir.File("metrics.prom"));
        for (const char* sample :
             {"labtransfer_last_run_disagreements{kind=\"values-differ\"} 1\n",
              "labtransfer_last_run_disagreements{kind=\"results-extra\"} 1\n",
              "labtransfer_last_run_disagreements{kind=\"results-missing\"} 1\n",
              "labtransfer_last_run_disagreements{kind=\"not-in-laboratory\"} "
              "2\n",
              "labtransfer_last_run_exit_status 0\n"})
            EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
        break;
    }
    case RunKind::Period: {
        const ProcessResult run = Run({"--from", day, "--to", day, "--report", report});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(ReportLines(testsupport::ReadFile(report)), Sorted(kEveryTest));
        EXPECT_EQ(run.err, kDisagreementLine + report + ")\n");
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RecordAgainstLaboratory,
                         testing::Combine(testing::Values(RunKind::Verify, RunKind::Nightly,
                                                          RunKind::Period),
                                          testing::Values(Column::Varchar, Column::Char)),
                         [](const auto& info) {
                             const RunKind kind = std::get<0>(info.param);
                             return std::string(kind == RunKind::Verify    ? "Verify"
                                                : kind == RunKind::Nightly ? "Nightly"
                                                                           : "Period") +
                                    (std::get<1>(info.param) == Column::Char ? "Char" : "Varchar");
                         });

TEST_F(AfterTheNextCopy, AVerificationFindsOnlyWhatACopyCannotMend) {
    // The period copied again: the moved test arrives on its new card; the rest stays for
    // staff, as a copy adds rows only.
    ASSERT_EQ(Run({"--from", day, "--to", day}).exitStatus, 0);
    const ProcessResult told = Run({"--verify", "--from", day, "--to", day, "--card", "11"});
    EXPECT_EQ(told.exitStatus, 65) << told.err;
    EXPECT_EQ(ReportLines(told.out), (std::vector<ReportLine>{{"11", "101", "results-missing", "0",
                                                               "results missing: 202"}}));
    // A card that agrees everywhere: nothing told, status 0.
    const ProcessResult agrees = Run({"--verify", "--from", day, "--to", day, "--card", "13"});
    EXPECT_EQ(agrees.exitStatus, 0) << agrees.err;
    EXPECT_EQ(agrees.err, "");
    EXPECT_EQ(ReportLines(agrees.out), std::vector<ReportLine>{});
}

} // namespace
