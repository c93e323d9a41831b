#include "transfer_databases.h"

using testsupport::ExecuteSql;

TransferDatabases CreateTransferDatabases(const testsupport::TempDir& dir) {
    TransferDatabases dbs{dir.File("lab.fdb"), dir.File("patient.fdb")};
    testsupport::CreateDatabase(dbs.lab, testsupport::SqlDir() + "/lab.sql");
    testsupport::CreateDatabase(dbs.patient, testsupport::SqlDir() + "/patient.sql");
    ExecuteSql(dbs.lab, R"(
        insert into sp_lab_issled (n_lissl, cod, name) values (1, 101, 'Общий анализ крови');
        insert into sp_lab_issled (n_lissl, cod, name) values (2, 102, 'Биохимия');
        insert into sp_lab_issled (n_lissl, cod, name) values (3, 103, 'Коагулограмма');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (1, 201, 'Гемоглобин');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (2, 202, 'Эритроциты');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (3, 203, 'Лейкоциты');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (4, 211, 'Глюкоза');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (9, 299, 'Фибриноген');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (8, 0, 'Без кода');
    )");
    ExecuteSql(dbs.patient, R"(
        insert into sp_lab_issled (n_lissl, cod, name) values (51, 101, 'Общий анализ крови');
        insert into sp_lab_issled (n_lissl, cod, name) values (52, 102, 'Биохимия');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (61, 201, 'Гемоглобин');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (62, 202, 'Эритроциты');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (63, 203, 'Лейкоциты');
        insert into sp_priz_lab_issl (n_prlab, cod, name) values (64, 211, 'Глюкоза');
    )");
    return dbs;
}

std::vector<std::string> PatientResults(const std::string& patientDatabase) {
    std::vector<std::string> rows;
    for (const auto& row : testsupport::QueryRows(
             patientDatabase, "select nom, n_lissl, n_prlab, date_issled, result "
                              "from lab_issl_bol order by nom, n_prlab, result")) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += ' ';
            const std::string value = row[i] ? *row[i] : "<null>";
            line += i == 4 && row[i] ? "[" + value + "]" : value;
        }
        rows.push_back(line);
    }
    return rows;
}

void WriteRegIni(const std::string& dir, const std::string& patientName,
                 const std::string& labName) {
    testsupport::WriteFile(dir + "/Reg.INI", "[options]\r\nDBPath=" + patientName +
                                                 "\r\nDBPath_lab=" + labName + "\r\n");
}
