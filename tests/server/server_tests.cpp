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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using testsupport::ExecuteSql;
using testsupport::IsqlLogin;
using testsupport::ProcessResult;
using testsupport::QueryRows;

// Runs the real DailyTransfer program against the private server and judges it by its exit status,
// its error output and the rows it leaves in the patient database. SetUp refills both databases
// and puts a copy of the program beside a Reg.INI naming them; a test then starts the program with
// a chosen environment and reads the result back through Copied. Rows are prepared and read as
// SYSDBA, so only the program itself depends on the test user's rights. The last test leaves the
// program out and asks the database layer directly what the role changes.
class ServerTest : public ::testing::Test {
protected:
    // Each test gets a new fixture and so a new folder, which copy_file needs: without options it
    // throws when the target exists.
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
        // The codes match the laboratory's but the keys do not, so a correct copy has to
        // translate. Result '135' has laboratory key 1, which is code 201, which is key 61 here;
        // its analysis goes from key 1 over code 101 to key 51. Card 10 is the patient named in
        // the laboratory's row.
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

    // Only the password varies, so a test can pair the real user with a wrong one. The display
    // variables are removed to keep the run off the desktop of whoever starts the suite.
    ProcessResult Run(const std::string& password) {
        return testsupport::RunProcess(
            {program}, {{"ISC_USER", user.at("ISC_USER")}, {"ISC_PASSWORD", password}},
            {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The order makes positions dependable: the row with key 61 comes before the one with key 62,
    // which SQL would not promise otherwise.
    std::vector<testsupport::Row> Copied() {
        return QueryRows(patient,
                         "select nom, n_lissl, n_prlab, result from lab_issl_bol "
                         "order by n_prlab",
                         sysdba);
    }

    // Must stay ahead of the four references below: members are initialised in the order of
    // declaration, and these are bound to parts of this object.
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
    // A successful run without --verbose must print nothing here, so even a stray warning fails
    // the test.
    EXPECT_EQ(result.err, "");
    const auto rows = Copied();
    // An ASSERT and not an EXPECT, because the next lines index both rows.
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
    // Neither the password that was tried nor the real one may appear in the message.
    EXPECT_EQ(result.err.find(wrong), std::string::npos);
    EXPECT_EQ(result.err.find(user.at("ISC_PASSWORD")), std::string::npos);
    EXPECT_TRUE(Copied().empty());
}

// Each case supplies the password in another way, or not at all, and expects the hint to describe
// exactly that source. The runs share one database state, with no reset between them.
TEST_F(ServerTest, ARefusedLoginNamesTheUserAndWhereThePasswordCameFromNeverThePassword) {
    const std::string wrong = "NotThePassword42";
    testsupport::WriteFile(dir.File("password"), wrong + "\n");
    // systemd's copies of the package's credential, wrong and as installed (empty).
    for (const char* folder : {"wrong", "empty"})
        std::filesystem::create_directory(dir.File(folder));
    testsupport::WriteFile(dir.File("wrong/password"), wrong + "\n");
    testsupport::WriteFile(dir.File("empty/password"), "");
    // Only a name to be shown: the password is read from the copy in CREDENTIALS_DIRECTORY, while
    // the hint has to give this path, passed in LABTRANSFER_PASSWORD_SOURCE.
    const std::string credential = "/etc/labtransfer/password";
    // The hint is searched for as a part of the output, so text may follow it. The two that end in
    // \r\n also fix the end of the line: nothing may come after the reason.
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
        {"wrong, from the package's credential",
         {{"CREDENTIALS_DIRECTORY", dir.File("wrong")},
          {"LABTRANSFER_PASSWORD_SOURCE", credential}},
         {"ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE"},
         "with the password from the file " + credential +
             " (LoadCredential=password): the password is wrong"},
        {"none, the package's credential as installed",
         {{"CREDENTIALS_DIRECTORY", dir.File("empty")},
          {"LABTRANSFER_PASSWORD_SOURCE", credential}},
         {"ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE"},
         "without a password: the file " + credential +
             " (LoadCredential=password) holds none (its first line is empty) and ISC_PASSWORD "
             "is unset\r\n"},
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
        // Values inherited from the caller's environment would change which source is used. The
        // two credential cases have CREDENTIALS_DIRECTORY and LABTRANSFER_PASSWORD_SOURCE in both
        // lists, so they need the settings in set to win over the removals.
        unset.insert(unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "CREDENTIALS_DIRECTORY",
                                   "LABTRANSFER_PASSWORD_SOURCE"});
        const ProcessResult result = testsupport::RunProcess({program}, set, unset);
        EXPECT_EQ(result.exitStatus, 1) << c.what;
        EXPECT_NE(result.err.find("DailyTransfer: hint: the server refused user " +
                                  user.at("ISC_USER") + " (ISC_USER) " + c.hint),
                  std::string::npos)
            << c.what << ": " << result.err;
        EXPECT_EQ(result.err.find(wrong), std::string::npos) << c.what;
        // The path of the temporary copy would be of no use to the reader of the hint, so it must
        // not appear in place of the source's path.
        EXPECT_EQ(result.err.find(dir.File("wrong/password")), std::string::npos) << c.what;
        EXPECT_EQ(result.err.find(user.at("ISC_PASSWORD")), std::string::npos) << c.what;
    }
    // One check is enough for all the cases: a row copied by any of the runs would still be there.
    EXPECT_TRUE(Copied().empty());
}

TEST_F(ServerTest, ARunThatStartsBeforeMidnightByItsClockAlsoCoversThatDay) {
    // Yesterday's test, by the server's day.
    ExecuteSql(lab,
               "insert into issled values (2, 1, 10, current_date - 1,"
               " 'Иванов', 'Иван', 'Петрович');"
               "insert into lab_issl_bol values (3, 2, 1, 1, '120');",
               sysdba);
    // The program's clock is set to the server's day before, far from its midnight, by its
    // time zone: a time zone of the program's own, as a workstation's may differ from the
    // server's. The server's time of day and its distance from UTC, in minutes:
    const auto now = QueryRows(lab,
                               "select extract(hour from current_time) * 60 +"
                               " extract(minute from current_time),"
                               " datediff(minute from timestamp '1970-01-01 00:00:00'"
                               " to current_timestamp), current_date - 1, current_date"
                               " from rdb$database",
                               sysdba)
                         .at(0);
    const long serverMinute = std::stol(now.at(0).value());
    const long utcMinutes = std::chrono::duration_cast<std::chrono::minutes>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // The two clocks are read at slightly different moments and cut to whole minutes, so the
    // difference can be off by a little. Rounding to a quarter of an hour removes that: 119 or 121
    // becomes 120.
    const long serverOffset =
        std::lround(static_cast<double>(std::stol(now.at(1).value()) - utcMinutes) / 15) * 15;
    // The program is `behind` minutes behind the server: more than the server's time of day
    // (so that its day is the one before), less than a day more, and within the 24:59 hours
    // a time zone may lie from UTC; at least an hour from either midnight.
    const long behind = std::min(serverMinute + 720, serverOffset + 24 * 60 + 59);
    // At 10:30 on a server at UTC+3, behind is 630 + 720 = 1350 and west is 1350 - 180 = 1170,
    // giving LAB+19:30; the program's clock then shows 12:00 of the day before. The upper bound on
    // behind keeps west at 1499 or less, which is 24:59.
    const long west = behind - serverOffset; // POSIX TZ counts minutes west of UTC
    char tz[32];
    // West is negative when the server lies far to the east: at 00:30 on UTC+14 it is 750 - 840 =
    // -90, giving LAB-01:30. The sign is written separately and labs keeps it out of both numbers.
    std::snprintf(tz, sizeof tz, "LAB%c%02ld:%02ld", west < 0 ? '-' : '+', std::labs(west) / 60,
                  std::labs(west) % 60);

    const ProcessResult result = testsupport::RunProcess(
        {program, "--verbose"},
        {{"ISC_USER", user.at("ISC_USER")}, {"ISC_PASSWORD", user.at("ISC_PASSWORD")}, {"TZ", tz}},
        {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The days are compared with the server's own dates, not the program's. Two tests are seen:
    // the one added above for yesterday and the one SetUp enters for today.
    EXPECT_NE(result.err.find("days covered 2 (" + now.at(2).value() + " to " + now.at(3).value() +
                              "), tests seen 2, tests copied 2"),
              std::string::npos)
        << tz << "\n"
        << result.err;
    // Two results come from today's test and one, '120', from yesterday's.
    EXPECT_EQ(Copied().size(), 3u) << "the test of the day the run started on is copied";
}

TEST_F(ServerTest, WithoutTheRoleTheUserMayReadNothing) {
    // The same user through the layer, once without the role: the server's refusal is the
    // role error class (SQLCODE -551).
    for (const bool withRole : {false, true}) {
        // A new connection for each pass, since the role is fixed when the database is opened. The
        // transaction and the query point to this object and are declared after it, so they are
        // destroyed first.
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
                // Only the query stands inside the try: logging in and starting a transaction must
                // work without the role too, and the refusal has to come from reading the table.
                // Another type of exception would escape the catch and fail the test.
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
