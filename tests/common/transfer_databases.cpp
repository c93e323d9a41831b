/*
 * Builds the pair of databases the transfer tests copy between, makes a copy stall on demand, and
 * reads the outcome back as text. CreateTransferDatabases comes first; the database helpers after
 * it open a database by its path. WaitForSlowResult reads a sequence that AddSlowResultTrigger
 * creates, so the trigger has to be added before the wait. PatientResults and DatabaseSnapshot run
 * selects only.
 */
#include "transfer_databases.h"

#include <chrono>
#include <thread>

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
    // Codes 103, 299 and 0 have no row here, so a lookup by one of them finds no patient key; 101
    // leads from laboratory key 1 to patient key 51.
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

// The body holds semicolons, so "set term" makes ^ end the statement until it is set back. The
// loop casts 'now' anew each time round, because current_timestamp would keep one value and the
// 150000 ms would never pass. Results other than 'SLOW' skip the block.
void AddSlowResultTrigger(const std::string& patientDatabase) {
    ExecuteSql(patientDatabase,
               "create sequence slow_result_started;"
               "set term ^;"
               "create trigger slow_result for lab_issl_bol before insert as"
               " declare started timestamp;"
               " declare n bigint;"
               " begin"
               "  if (new.result = 'SLOW') then begin"
               "   n = gen_id(slow_result_started, 1);"
               "   started = cast('now' as timestamp);"
               "   while (datediff(millisecond from started to cast('now' as timestamp)) < 150000)"
               "    do started = started;"
               "  end"
               " end^"
               "set term ;^");
}

// A step of 0 makes gen_id read the sequence without advancing it. An ended run is noticed before
// the query, and the answer is then false even if the slow insert had begun. Nothing sets the
// sequence back, so once past 0 it answers a later wait on the same database at the first query.
bool WaitForSlowResult(const std::string& patientDatabase, const testsupport::ChildProcess& run) {
    using namespace std::chrono_literals;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s;
         !run.Ended() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms))
        if (testsupport::QueryRows(patientDatabase,
                                   "select gen_id(slow_result_started, 0) from rdb$database")
                .at(0)
                .at(0)
                .value() != "0")
            return true;
    return false;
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
            // Column 4 is the result. A stored text <null> reads [<null>], so it cannot be taken
            // for a real NULL, which gets no brackets.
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

std::string DatabaseSnapshot(const std::string& database) {
    std::string text;
    // The flag leaves out system tables, and trim removes the blanks that pad the stored names
    // before they are joined into the next query.
    for (const auto& table :
         testsupport::QueryRows(database, "select trim(rdb$relation_name) from rdb$relations "
                                          "where rdb$system_flag = 0 order by 1")) {
        text += "table " + *table[0] + "\n";
        for (const auto& row :
             testsupport::QueryRows(database, "select * from " + *table[0] + " order by 1")) {
            for (const auto& value : row)
                text += (value ? *value : "<null>") + "|";
            text += "\n";
        }
    }
    // Generators are outside transactions, so a number drawn by a rolled-back insert still changes
    // the snapshot although no row does.
    for (const auto& generator :
         testsupport::QueryRows(database, "select trim(rdb$generator_name) from rdb$generators "
                                          "where rdb$system_flag = 0 order by 1"))
        text += "generator " + *generator[0] + " " +
                *testsupport::QueryRows(database, "select gen_id(" + *generator[0] +
                                                      ", 0) from rdb$database")[0][0] +
                "\n";
    return text;
}
