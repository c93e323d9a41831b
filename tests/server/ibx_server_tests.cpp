// The connection layer against the private server on 127.0.0.1: what the server must never
// receive, and names and secrets in any letters.

#include "fixture.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "layer_fixture.h"
#include "private_server.h"

#include <gtest/gtest.h>

#include <regex>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testsupport::ExecuteSql;
using testsupport::IsqlLogin;

class IbxServerTest : public LayerTest {
protected:
    /// Connects `database` to `name` as `userName`, with `extra` connection parameters after
    /// the programs' own, and starts `transaction` on it.
    static void Connect(TIBDatabase& database, TIBTransaction& transaction, const std::string& name,
                        const std::string& userName, const std::string& password,
                        const std::vector<std::string>& extra,
                        std::vector<std::string> transactionParams = {"read", "concurrency",
                                                                      "nowait"}) {
        Configure(database, name, userName, password);
        database.Params.insert(database.Params.end(), extra.begin(), extra.end());
        database.Open();
        transaction.SetDefaultDatabase(&database);
        transaction.Params = std::move(transactionParams);
        transaction.StartTransaction();
    }

    /// Attaches `name` as `userName`, reads the user the server sees, detaches.
    std::string CurrentUser(const std::string& name, const std::string& userName,
                            const std::string& password) {
        TIBDatabase database;
        TIBTransaction transaction;
        Connect(database, transaction, name, userName, password, {"connect_timeout=10"});
        TIBSQL sql;
        Bind(sql, database, transaction);
        sql.SetSQL("select trim(current_user) as u from rdb$database");
        sql.ExecQuery();
        std::string seen = sql.FieldByName("u").AsString();
        transaction.Commit();
        database.Close();
        return seen;
    }

    int CopiedRows(const std::string& patient) const;

    const testserver::PrivateServer server;
    const std::string& root = server.root;
    const std::string& prefix = server.prefix;
    const std::string& lab = server.lab;
    const std::map<std::string, std::string>& user = server.user;
    const std::map<std::string, std::string>& admin = server.admin;
    const IsqlLogin& sysdba = server.sysdba;
};

TEST_F(IbxServerTest, AUserNameTooLongForTheServerNeverReachesIt) {
    // A 3.0 server aborts on a login name over 31 bytes, taking every connection with it.
    for (const std::size_t length : {32u, 64u, 255u}) {
        try {
            CurrentUser(lab, std::string(length, 'u'), "x");
            FAIL() << "attached with a " << length << "-byte user name";
        } catch (const EIBClientError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The value of user_name is longer than 31 bytes, which a connection "
                      "cannot carry");
        }
    }
    EXPECT_EQ(CurrentUser(lab, user.at("ISC_USER"), user.at("ISC_PASSWORD")), user.at("ISC_USER"))
        << "the server still answers";
}

TEST_F(IbxServerTest, ACyrillicPasswordAndACyrillicFolderWorkWithoutAnyLocale) {
    ASSERT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
    // A password with letters no ASCII locale holds, and the characters a shell or an INI
    // reader would take for its own.
    const std::string password = "Пароль $ecret #1 \"q\" 'a'";
    std::string literal;
    for (const char c : password)
        literal += c == '\'' ? std::string("''") : std::string(1, c);
    ExecuteSql(lab, "create or alter user LABCYR password '" + literal + "';", sysdba);
    struct DropUser {
        const std::string& lab;
        const IsqlLogin& sysdba;
        ~DropUser() {
            try {
                ExecuteSql(lab, "drop user LABCYR;", sysdba);
            } catch (...) {
            }
        }
    } dropUser{lab, sysdba};

    // A database in a folder with Cyrillic letters, reached over TCP.
    const std::filesystem::path folder = dir.File("Лаборатория №1");
    std::filesystem::create_directory(folder);
    const std::string schema = dir.File("schema.sql");
    testsupport::WriteFile(schema, "create table t (n integer);\n");
    const std::string ascii = dir.File("plain.fdb");
    testsupport::CreateDatabase(ascii, schema);
    const std::string cyrillic = (folder / "Пациенты.fdb").string();
    std::filesystem::rename(ascii, cyrillic);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(folder, std::filesystem::perms::all);

    EXPECT_EQ(CurrentUser(prefix + cyrillic, "LABCYR", password), "LABCYR");
    EXPECT_THROW(CurrentUser(prefix + cyrillic, "LABCYR", password.substr(0, 6)), EIBInterBaseError)
        << "the password is checked";
}

TEST_F(IbxServerTest, ACallToAServerThatStoppedAnsweringEndsTheProcessWithinTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto stallMidCall = [&] {
        TIBDatabase database;
        database.ServerTimeout = 2;
        TIBTransaction transaction;
        Connect(database, transaction, lab, user.at("ISC_USER"), user.at("ISC_PASSWORD"),
                {"sql_role_name=DOK"});
        const testserver::ServerStopper stopped(root);
        stopped.Stop();
        TIBSQL sql;
        Bind(sql, database, transaction);
        sql.SetSQL("select count(*) as n from issled");
        sql.ExecQuery(); // never returns: the watchdog ends the process
        std::exit(0);
    };
    const testserver::ServerStopper resumer(root); // the child ends without its own guard running
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(stallMidCall(), ::testing::ExitedWithCode(1),
                "Exception EIBInterBaseError in module .*\r\nThe server of 127\\.0\\.0\\.1/" +
                    std::string(LABTRANSFER_TEST_PORT) +
                    ":.*/lab\\.fdb did not answer within 2 "
                    "seconds");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("a call to a stopped server with ServerTimeout=2 ended the process after %.1f s "
                "(attach included)\n",
                seconds);
    ::kill(testserver::ServerPid(root), SIGCONT);
    // The server answers again once it runs.
    EXPECT_EQ(CurrentUser(lab, user.at("ISC_USER"), user.at("ISC_PASSWORD")), user.at("ISC_USER"));
}

/// Rows in the patient database's lab_issl_bol, committed ones as SYSDBA reads them.
int IbxServerTest::CopiedRows(const std::string& patient) const {
    TIBDatabase database;
    TIBTransaction transaction;
    Connect(database, transaction, patient, admin.at("ISC_USER"), admin.at("ISC_PASSWORD"),
            {"connect_timeout=10"}, {"read", "read_committed", "rec_version", "nowait"});
    TIBSQL sql;
    Bind(sql, database, transaction);
    sql.SetSQL("select count(*) as n from lab_issl_bol");
    sql.ExecQuery();
    const int rows = sql.FieldByName("n").AsInteger();
    transaction.Commit();
    database.Close();
    return rows;
}

TEST_F(IbxServerTest, ADailyRunWhoseServerStopsAnsweringEndsWithinTheBoundAndCopiesNoHalfTest) {
    constexpr int kTests = 1500, kResults = 10;
    const std::string& patient = server.patient;
    server.FillWithTestsOfToday(kTests, kResults);
    const std::string program = dir.File("DailyTransfer");
    std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + patient + "\nDBPath_lab=" +
                                                    lab + "\nServerTimeout=2\nLockTimeout=1\n");

    const testserver::ServerStopper resumer(root);
    auto run = std::async(std::launch::async, [&] {
        return testsupport::RunProcess({program}, server.UserEnvironment(),
                                       {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(120));
    });
    // Stop the server once the run has committed some tests, well before it is through.
    int before = 0;
    while ((before = CopiedRows(patient)) == 0 &&
           run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    ASSERT_LT(before, kTests * kResults) << "the run ended before the server could be stopped";
    resumer.Stop();
    const auto stoppedAt = std::chrono::steady_clock::now();
    const testsupport::ProcessResult result = run.get();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    ::kill(testserver::ServerPid(root), SIGCONT);
    std::printf("DailyTransfer with ServerTimeout=2 ended %.1f s after the server stopped, "
                "%d rows committed before\n",
                seconds, before);

    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_FALSE(result.timedOut);
    EXPECT_LT(seconds, 30.0);
    // Both databases are on the stopped server: the report names the one whose call waited.
    const bool namesOne =
        result.err.find("The server of " + patient + " did not answer within 2 seconds") !=
            std::string::npos ||
        result.err.find("The server of " + lab + " did not answer within 2 seconds") !=
            std::string::npos;
    EXPECT_TRUE(namesOne) << result.err;
    // The report's address is the place in the program that waited, and a hint follows.
    EXPECT_EQ(result.err.find(" at 00000000."), std::string::npos) << result.err;
    EXPECT_TRUE(std::regex_search(result.err,
                                  std::regex("^Exception EIBInterBaseError in module DailyTransfer "
                                             "at [0-9A-F]{8}\\.\r\n")))
        << result.err;
    // On a terminal every line of it ends in CR LF, the hint's too.
    EXPECT_TRUE(std::regex_search(
        result.err,
        std::regex("\r\nDailyTransfer: hint: a server stopped answering: [^\r\n]*\r\n$")))
        << result.err;
    EXPECT_EQ(result.err.find(user.at("ISC_PASSWORD")), std::string::npos);
    // Every test that reached the patient database is whole.
    const auto partial = testsupport::QueryRows(
        patient,
        "select nom, count(*) from lab_issl_bol group by nom having count(*) <> " +
            std::to_string(kResults),
        sysdba);
    EXPECT_TRUE(partial.empty()) << partial.size() << " half-copied tests";
    EXPECT_GT(CopiedRows(patient), 0);
}

TEST_F(IbxServerTest, AfterTheServerShutsTheDatabaseDownEveryLaterFailureReportsTheShutdown) {
    TIBDatabase database;
    TIBTransaction transaction;
    Connect(database, transaction, lab, user.at("ISC_USER"), user.at("ISC_PASSWORD"),
            {"sql_role_name=DOK", "connect_timeout=10"});
    // More rows than the client fetches ahead, so the cursor needs the server again.
    TIBSQL cursor;
    Bind(cursor, database, transaction);
    cursor.SetSQL("select a.rdb$relation_id as n from rdb$relations a, rdb$relations b");
    cursor.ExecQuery();
    TIBSQL other;
    Bind(other, database, transaction);
    other.SetSQL("select count(*) as c from issled");

    auto gfix = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"gfix", "-user", admin.at("ISC_USER"), "-password",
                                         admin.at("ISC_PASSWORD")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProcess(argv);
    };
    const auto shut = gfix({"-shut", "full", "-force", "0", lab});
    ASSERT_EQ(shut.exitStatus, 0) << shut.err;
    // Every later test of the suites uses this database: it goes back online whatever this
    // test met, and it is online once the test user attaches again. gfix is asked again
    // while the server refuses, which it may while it still ends the attachments it shut
    // out; a database left shut down fails here, not in whichever test comes next.
    struct BringOnline {
        std::function<void()> online;
        ~BringOnline() { online(); }
    } online{[&] {
        std::string refused;
        for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
            const auto result = gfix({"-online", lab});
            try {
                CurrentUser(lab, user.at("ISC_USER"), user.at("ISC_PASSWORD"));
                return;
            } catch (const EIBError& error) {
                refused = "gfix -online: status " + std::to_string(result.exitStatus) + " " +
                          result.err + "; attach: " + error.what();
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                ADD_FAILURE() << lab << " stays shut down: " << refused;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }};

    auto messageOf = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const EIBError& error) {
            return error.what();
        }
        return "<nothing raised>";
    };
    // The server ends the attachment a moment after gfix returns: ask until it has.
    std::string first = "<nothing raised>";
    for (int i = 0; i < 100 && first == "<nothing raised>"; ++i) {
        first = messageOf([&] {
            other.Close();
            other.ExecQuery();
        });
        if (first == "<nothing raised>")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(first.find("shutdown"), std::string::npos) << first;
    // A run holds two connections: the reason says which one went.
    EXPECT_EQ(first.rfind("The connection to " + lab + " was lost:\n", 0), 0u) << first;
    for (int i = 0; i < 5000 && !cursor.Eof(); ++i) {
        const std::string later = messageOf([&] { cursor.Next(); });
        if (later != "<nothing raised>") {
            EXPECT_EQ(later, first) << "fetch";
            break;
        }
    }
    for (const auto& [what, action] :
         std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"close", [&] { cursor.Close(); }},
             {"execute", [&] { cursor.ExecQuery(); }},
             {"commit", [&] { transaction.Commit(); }},
         }) {
        const std::string later = messageOf(action);
        EXPECT_EQ(later.find("Cursor is not open"), std::string::npos) << what << ": " << later;
        if (later != "<nothing raised>") {
            EXPECT_EQ(later, first) << what;
        }
    }
}

} // namespace
