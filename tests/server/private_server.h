#pragma once
// The private Firebird server of the server suites (started by the fixture in
// tests/server/CMakeLists.txt): the names of its two databases and the logins its root's
// credential files hold, read once for every suite.

#include "fixture.h"

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sys/types.h>

namespace testserver {

/// The NAME=value lines (ISC_USER, ISC_PASSWORD) of one of the server root's credential
/// files. Values are taken literally: a password may hold any character but a line break.
inline std::map<std::string, std::string> Credentials(const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

/// The server as the tests reach it: 127.0.0.1 on the suite's port, its root folder, the
/// test user (no rights of its own, the role DOK granted) and SYSDBA.
struct PrivateServer {
    std::string root = LABTRANSFER_SERVER_ROOT;
    /// "127.0.0.1/<port>:", to put before a path on the server's machine.
    std::string prefix = std::string("127.0.0.1/") + LABTRANSFER_TEST_PORT + ":";
    std::string patient = prefix + root + "/patient.fdb";
    std::string lab = prefix + root + "/lab.fdb";
    std::map<std::string, std::string> user = Credentials(root + "/credentials");
    std::map<std::string, std::string> admin = Credentials(root + "/sysdba.credentials");
    testsupport::IsqlLogin sysdba{admin.at("ISC_USER"), admin.at("ISC_PASSWORD"), ""};

    /// The test user's login as a program's environment takes it.
    testsupport::EnvironmentSettings UserEnvironment() const {
        return {{"ISC_USER", user.at("ISC_USER")}, {"ISC_PASSWORD", user.at("ISC_PASSWORD")}};
    }

    /// Fills both databases anew with `tests` tests of today, each with `results` results, for
    /// patients the patient database knows: a copy long enough to be stopped in the middle.
    void FillWithTestsOfToday(int tests, int results) const {
        const std::string n = std::to_string(tests), k = std::to_string(results);
        testsupport::ExecuteSql(
            lab,
            "delete from lab_issl_bol; delete from issled; delete from sp_priz_lab_issl;"
            "delete from sp_lab_issled;"
            "insert into sp_lab_issled values (1, 101, 'Анализ');"
            "\nset term ^ ;\n"
            "execute block as declare i integer = 0; declare k integer; begin"
            "  while (i < " +
                k +
                ") do begin"
                "    insert into sp_priz_lab_issl values (:i + 1, 201 + :i, 'П'); i = i + 1; end"
                "  i = 0;"
                "  while (i < " +
                n +
                ") do begin"
                "    insert into issled values (:i + 1, 1, :i + 1, current_date, 'Иванов', 'Иван',"
                "      'Петрович');"
                "    k = 0;"
                "    while (k < " +
                k +
                ") do begin"
                "      insert into lab_issl_bol values (:i * 100 + :k + 1, :i + 1, 1, :k + 1, '5');"
                "      k = k + 1; end"
                "    i = i + 1; end end ^"
                "\nset term ; ^\n",
            sysdba);
        testsupport::ExecuteSql(
            patient,
            "delete from lab_issl_bol; delete from karta; delete from sp_priz_lab_issl;"
            "delete from sp_lab_issled;"
            "insert into sp_lab_issled values (51, 101, 'Анализ');"
            "\nset term ^ ;\n"
            "execute block as declare i integer = 0; begin"
            "  while (i < " +
                k +
                ") do begin"
                "    insert into sp_priz_lab_issl values (:i + 61, 201 + :i, 'П'); i = i + 1; end"
                "  i = 0;"
                "  while (i < " +
                n +
                ") do begin"
                "    insert into karta values (:i + 1, 'Иванов', 'Иван', 'Петрович'); i = i + 1; "
                "end"
                " end ^"
                "\nset term ; ^\n",
            sysdba);
    }
};

/// The pid of the server running from `root`, as it wrote it there.
inline pid_t ServerPid(const std::string& root) {
    pid_t pid = 0;
    std::ifstream(root + "/firebird.pid") >> pid;
    if (pid <= 0)
        throw std::runtime_error("no server pid in " + root);
    return pid;
}

/// Stops the server on demand (SIGSTOP: it stops answering, its connections stay open) and
/// sends it SIGCONT when it goes, whatever happened meanwhile: a process that stopped the
/// server may have ended without resuming it.
class ServerStopper {
public:
    explicit ServerStopper(const std::string& root) : pid_(ServerPid(root)) {}
    ~ServerStopper() { ::kill(pid_, SIGCONT); }
    ServerStopper(const ServerStopper&) = delete;
    ServerStopper& operator=(const ServerStopper&) = delete;
    void Stop() const {
        if (::kill(pid_, SIGSTOP) != 0)
            throw std::runtime_error("cannot stop the server");
    }
    void Resume() const { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_;
};

} // namespace testserver
