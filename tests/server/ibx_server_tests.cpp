// The connection layer against the private server on 127.0.0.1: what the server must never
// receive, and names and secrets in any letters.

#include "fixture.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using testsupport::ExecuteSql;
using testsupport::IsqlLogin;

std::map<std::string, std::string> Credentials(const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

class IbxServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = std::string("127.0.0.1/") + LABTRANSFER_TEST_PORT + ":";
        lab = prefix + root + "/lab.fdb";
        user = Credentials(root + "/credentials");
        const auto admin = Credentials(root + "/sysdba.credentials");
        sysdba = IsqlLogin{admin.at("ISC_USER"), admin.at("ISC_PASSWORD"), ""};
    }

    /// Attaches `name` as `userName`, reads the user the server sees, detaches.
    std::string CurrentUser(const std::string& name, const std::string& userName,
                            const std::string& password) {
        TIBDatabase database;
        database.Params = {"lc_ctype=WIN1251", "user_name=" + userName, "password=" + password};
        database.LoginPrompt = false;
        database.SetDatabaseName(name);
        database.Open();
        TIBTransaction transaction;
        transaction.SetDefaultDatabase(&database);
        transaction.Params = {"read", "concurrency", "nowait"};
        transaction.StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(&database);
        sql.SetTransaction(&transaction);
        sql.SetSQL("select trim(current_user) as u from rdb$database");
        sql.ExecQuery();
        std::string seen = sql.FieldByName("u").AsString();
        transaction.Commit();
        database.Close();
        return seen;
    }

    const std::string root = LABTRANSFER_SERVER_ROOT;
    std::string prefix, lab;
    std::map<std::string, std::string> user;
    IsqlLogin sysdba;
    testsupport::TempDir dir;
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

} // namespace
