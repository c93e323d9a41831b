#pragma once

// Helpers for tests that need real Firebird databases (and, through the headers it
// includes, temporary folders and subprocesses).
//
// Database work goes through the isql-fb tool in a child process, never through the
// project's own database layer, so a fault in that layer cannot hide itself in the
// fixture that checks it. A plain file path opens the database in-process (embedded
// engine) as SYSDBA; a "host/port:path" name goes to a server with the login given.

#include "process.h"
#include "temp_dir.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// Who isql logs in as. The default is the embedded engine's SYSDBA, which needs no
/// password; a server connection needs the password and may ask for a role.
struct IsqlLogin {
    std::string user = "SYSDBA";
    std::string password;
    std::string role;
};

/// Creates the database file `path` (default character set WIN1251, the dialect
/// given) and runs the schema file `schemaFile` (an absolute path) on it.
void CreateDatabase(const std::string& path, const std::string& schemaFile, int dialect = 3);

/// Runs `sql` (UTF-8 text, one or more statements each ending in ";") over a UTF8
/// connection and commits. Throws std::runtime_error carrying isql's output when
/// any statement fails.
void ExecuteSql(const std::string& databasePath, const std::string& sql,
                const IsqlLogin& login = {});

/// One row of a query: each value as UTF-8 text, NULL as std::nullopt.
using Row = std::vector<std::optional<std::string>>;

/// Runs one SELECT (no terminating ";" needed) over a UTF8 connection and returns its
/// rows in the order the server delivers them. Values are exact: trailing blanks,
/// CHAR padding, line breaks and empty strings come back as stored. Integers read as
/// their digits, dates as YYYY-MM-DD. Blob columns are not supported.
std::vector<Row> QueryRows(const std::string& databasePath, const std::string& select,
                           const IsqlLogin& login = {});

/// The absolute path of the repository's sql/ folder (schema and demo data).
std::string SqlDir();

} // namespace testsupport
