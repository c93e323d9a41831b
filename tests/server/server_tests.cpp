// The transfer over a real Firebird server on 127.0.0.1, as a user who holds no rights of
// his own and acts only through the role DOK: proves the role parameter, the credentials
// path and the network names for real.

#include "fixture.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "private_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using testsupport::ExecuteSql;
using testsupport::IsqlLogin;
using testsupport::ProcessResult;
using testsupport::QueryRows;

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's databases live across the suite: each test starts from the same rows.
        ExecuteSql(lab,
                   "delete from lab_issl_bol; delete from issled;"
                   "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                   "insert into sp_lab_issled values (1, 101, 'Общий анализ крови');"
                   "insert into sp_priz_lab_issl values (1, 201, 'Гемоглобин');"
                   "insert into sp_priz_lab_issl values (2, 202, 'Эритроциты');"
                   "insert into issled values (1, 1, 10, current_date,"
                   " 'Иванов', 'Иван', 'Петрович');"
                   "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
                   "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');",
                   sysdba);
        ExecuteSql(patient,
                   "delete from lab_issl_bol; delete from karta;"
                   "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                   "insert into sp_lab_issled values (51, 101, 'Общий анализ крови');"
                   "insert into sp_priz_lab_issl values (61, 201, 'Гемоглобин');"
                   "insert into sp_priz_lab_issl values (62, 202, 'Эритроциты');"
                   "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');",
                   sysdba);
        program = dir.File("DailyTransfer");
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
        testsupport::WriteFile(dir.File("Reg.INI"),
                               "[options]\nDBPath=" + patient + "\nDBPath_lab=" + lab + "\n");
    }

    ProcessResult Run(const std::string& password) {
        return testsupport::RunProcess(
            {program}, {{"ISC_USER", user.at("ISC_USER")}, {"ISC_PASSWORD", password}},
            {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    std::vector<testsupport::Row> Copied() {
        return QueryRows(patient,
                         "select nom, n_lissl, n_prlab, result from lab_issl_bol "
                         "order by n_prlab",
                         sysdba);
    }

    const testserver::PrivateServer server;
    const std::string& patient = server.patient;
    const std::string& lab = server.lab;
    const std::map<std::string, std::string>& user = server.user;
    const IsqlLogin& sysdba = server.sysdba;
    testsupport::TempDir dir;
    std::string program;
};

TEST_F(ServerTest, TheDailyRunCopiesOverTcpActingInRoleDok) {
    const ProcessResult result = Run(user.at("ISC_PASSWORD"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto rows = Copied();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (testsupport::Row{"10", "51", "61", "135"}));
    EXPECT_EQ(rows[1], (testsupport::Row{"10", "51", "62", "4,5"}));
}

TEST_F(ServerTest, AWrongPasswordEndsTheRunWithoutShowingAnyPassword) {
    const std::string wrong = "NotThePassword42";
    const ProcessResult result = Run(wrong);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("Exception EIBInterBaseError in module DailyTransfer"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find(wrong), std::string::npos);
    EXPECT_EQ(result.err.find(user.at("ISC_PASSWORD")), std::string::npos);
    EXPECT_TRUE(Copied().empty());
}

TEST_F(ServerTest, ARefusedLoginNamesTheUserAndWhereThePasswordCameFromNeverThePassword) {
    const std::string wrong = "NotThePassword42";
    testsupport::WriteFile(dir.File("password"), wrong + "\n");
    const struct {
        const char* what;
        testsupport::EnvironmentSettings set;
        std::vector<std::string> unset;
        std::string hint;
    } cases[] = {
        {"wrong, from ISC_PASSWORD",
         {{"ISC_PASSWORD", wrong}},
         {"LABTRANSFER_PASSWORD_FILE"},
         "with the password from ISC_PASSWORD: the password is wrong"},
        {"wrong, from the file",
         {{"LABTRANSFER_PASSWORD_FILE", dir.File("password")}},
         {"ISC_PASSWORD"},
         "with the password from the file " + dir.File("password") +
             " (LABTRANSFER_PASSWORD_FILE): the password is wrong"},
        {"empty",
         {{"ISC_PASSWORD", ""}},
         {"LABTRANSFER_PASSWORD_FILE"},
         "with the empty password of ISC_PASSWORD\r\n"},
        {"none at all",
         {},
         {"ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE"},
         "without a password: none was given"},
    };
    for (const auto& c : cases) {
        testsupport::EnvironmentSettings set = c.set;
        set.emplace_back("ISC_USER", user.at("ISC_USER"));
        std::vector<std::string> unset = c.unset;
        unset.insert(unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "CREDENTIALS_DIRECTORY"});
        const ProcessResult result = testsupport::RunProcess({program}, set, unset);
        EXPECT_EQ(result.exitStatus, 1) << c.what;
        EXPECT_NE(result.err.find("DailyTransfer: hint: the server refused user " +
                                  user.at("ISC_USER") + " (ISC_USER) " + c.hint),
                  std::string::npos)
            << c.what << ": " << result.err;
        EXPECT_EQ(result.err.find(wrong), std::string::npos) << c.what;
        EXPECT_EQ(result.err.find(user.at("ISC_PASSWORD")), std::string::npos) << c.what;
    }
    EXPECT_TRUE(Copied().empty());
}

TEST_F(ServerTest, WithoutTheRoleTheUserMayReadNothing) {
    // The same user through the layer, once without the role: the server's refusal is the
    // role error class (SQLCODE -551).
    for (const bool withRole : {false, true}) {
        TIBDatabase database;
        database.Params = {"lc_ctype=WIN1251", "user_name=" + user.at("ISC_USER"),
                           "password=" + user.at("ISC_PASSWORD")};
        if (withRole)
            database.Params.insert(database.Params.begin() + 1, "sql_role_name=DOK");
        database.LoginPrompt = false;
        database.SetDatabaseName(lab);
        database.Open();
        TIBTransaction transaction;
        transaction.SetDefaultDatabase(&database);
        transaction.Params = {"read", "concurrency", "nowait"};
        transaction.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(&database);
        sql.SetTransaction(&transaction);
        sql.SetSQL("select count(*) as n from issled");
        if (withRole) {
            sql.ExecQuery();
            EXPECT_EQ(sql.FieldByName("n").AsInteger(), 1);
        } else {
            try {
                sql.ExecQuery();
                FAIL() << "read the laboratory without the role";
            } catch (const EIBInterBaseRoleError& error) {
                EXPECT_EQ(error.SQLCode(), -551);
            }
        }
        transaction.Commit();
        database.Close();
    }
}

} // namespace
