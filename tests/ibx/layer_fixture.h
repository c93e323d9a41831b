#pragma once
// A small real database and a connection to it through the layer under test.

#include "fixture.h"
#include "ibx/database.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"

#include <gtest/gtest.h>

#include <string>

class LayerTest : public ::testing::Test {
protected:
    /// Creates `name` in the temporary folder with the given schema text.
    std::string MakeDatabase(const std::string& name, const std::string& schema, int dialect = 3) {
        const std::string schemaFile = dir.File(name + ".sql");
        testsupport::WriteFile(schemaFile, schema);
        const std::string path = dir.File(name);
        testsupport::CreateDatabase(path, schemaFile, dialect);
        return path;
    }

    /// A connection as the programs configure theirs, not yet connected; the embedded
    /// engine's SYSDBA unless a server's login is given.
    static void Configure(TIBDatabase& database, const std::string& path,
                          const std::string& user = "SYSDBA", const std::string& password = "") {
        database.Params = {"lc_ctype=WIN1251", "user_name=" + user, "password=" + password};
        database.LoginPrompt = false;
        database.SetDatabaseName(path);
    }

    /// Binds a statement to a connection and its transaction.
    static void Bind(TIBSQL& sql, TIBDatabase& database, TIBTransaction& transaction) {
        sql.SetDatabase(&database);
        sql.SetTransaction(&transaction);
    }

    testsupport::TempDir dir;
};
