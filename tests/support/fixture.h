#pragma once

// Helpers for tests that need real Firebird databases and real subprocesses.
//
// Database work goes through the isql-fb tool in a child process, never through the
// project's own database layer, so a fault in that layer cannot hide itself in the
// fixture that checks it. A plain file path opens the database in-process (embedded
// engine) as SYSDBA; a "host/port:path" name goes to a server with the login given.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

/// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// Absolute path of the directory.
    const std::string& Path() const { return path; }
    /// Absolute path of `name` inside the directory (the file need not exist).
    std::string File(std::string_view name) const;

private:
    std::string path;
};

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

/// Writes `bytes` to `path` exactly, replacing any earlier contents.
void WriteFile(const std::string& path, std::string_view bytes);

/// Reads the whole file `path` as bytes.
std::string ReadFile(const std::string& path);

/// What a child process did.
struct ProcessResult {
    /// The exit status; 128 + the signal number when a signal ended the child.
    int exitStatus = -1;
    std::string out, err;
    /// Set when the child outlived its time and was killed.
    bool timedOut = false;
};

/// Runs argv[0] (searched in PATH when it has no "/") with the remaining arguments,
/// stdin from /dev/null, and collects stdout and stderr. The child gets this
/// process's environment, less `unsetEnv`, plus `setEnv`. A child still running after
/// `timeout` is killed together with its process group. Throws std::runtime_error
/// when the program cannot be started at all.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& setEnv = {},
                         const std::vector<std::string>& unsetEnv = {},
                         std::chrono::seconds timeout = 60s);

} // namespace testsupport
