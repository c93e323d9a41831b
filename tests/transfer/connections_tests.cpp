// Opening, starting and closing the two connections through Reg.INI.

#include "ibx/errors.h"
#include "transfer_fixture.h"

#include "transfer/credentials.h"

#include "platform/secret_memory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testsupport::QueryRows;
using testsupport::WriteFile;

// Turns an action's outcome into one string, so a single EXPECT_EQ checks both that the client
// error was raised and what it says. With no exception the marker text comes back and shows up in
// the failure output. An exception that is not an EIBClientError passes through to the test.
std::string ClientErrorOf(auto&& action) {
    try {
        action();
    } catch (const EIBClientError& error) {
        return error.what();
    }
    return "<nothing raised>";
}

// The empty name of the laboratory database shows the order inside OpenConnections: the patient
// side is opened first, and a failure there ends the call before the laboratory side is given its
// path.
TEST_F(TransferTest, WithoutRegIniThePatientDatabaseFailsAndTheLabIsNotTried) {
    EXPECT_EQ(ClientErrorOf([&] { connections.OpenConnections(dir.File("missing.INI")); }),
              "Database name is missing");
    EXPECT_FALSE(connections.IBDatabase1.Connected());
    EXPECT_FALSE(connections.IBDatabase2.Connected());
    EXPECT_EQ(connections.IBDatabase2.DatabaseName(), "") << "not even named";
}

TEST_F(TransferTest, AMissingLabPathLeavesThePatientConnectedAndItsTransactionStarts) {
    // The file has a patient path but no DBPath_lab line, so the first open succeeds and the
    // second fails with the same message that a missing patient path gives.
    WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + dbs.patient + "\n");
    EXPECT_EQ(ClientErrorOf([&] { Open(); }), "Database name is missing");
    EXPECT_TRUE(connections.IBDatabase1.Connected());
    EXPECT_FALSE(connections.IBDatabase2.Connected());

    // The patient transaction is started before the laboratory one is tried, and the failure does
    // not undo it. A caller that catches this error therefore holds an active transaction and has
    // to close.
    EXPECT_EQ(ClientErrorOf([&] { connections.StartTransactions(); }),
              "Cannot perform operation -- DB is not open");
    EXPECT_TRUE(connections.IBTransaction1.Active());
    EXPECT_FALSE(connections.IBTransaction2.Active());
    // Closing has to cope with this half-open state: one database connected with an active
    // transaction, the other never opened.
    connections.CloseConnections();
    EXPECT_FALSE(connections.IBTransaction1.Active());
}

TEST_F(TransferTest, RegIniNamesAreFoundInAnyCaseAndValuesLoseBlanksAndQuotes) {
    // One file mixes the forms a reader must accept: a comment line, CRLF line ends, section and
    // key names in other cases, a quoted value between blanks, and a value after a tab. Both paths
    // must come out bare, or the opens below would fail.
    WriteFile(dir.File("Reg.INI"), "; written by hand\r\n[OPTIONS]\r\ndbpath =  \"" + dbs.patient +
                                       "\"  \r\nDBPATH_LAB=\t" + dbs.lab + " \r\n");
    Open();
    EXPECT_EQ(connections.IBDatabase1.DatabaseName(), dbs.patient);
    EXPECT_EQ(connections.IBDatabase2.DatabaseName(), dbs.lab);
    EXPECT_TRUE(connections.IBDatabase2.Connected());
}

TEST_F(TransferTest, ALongPathReachesTheClientLibraryCutTo2047Bytes) {
    // The name is 3000 bytes, a slash and 2999 letters, so 953 bytes are cut off. The shortened
    // name stays readable after the failed open, which is what the last check compares.
    const std::string longName = "/" + std::string(2999, 'x');
    WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + longName + "\n");
    // The error type matters: an EIBInterBaseError comes from the database client, so the name was
    // passed on instead of being turned down beforehand with an EIBClientError.
    EXPECT_THROW(Open(), EIBInterBaseError);
    EXPECT_EQ(connections.IBDatabase1.DatabaseName(), longName.substr(0, 2047));
}

TEST_F(TransferTest, StartingTwiceKeepsTheActiveTransactions) {
    Open();
    connections.StartTransactions();
    // The handle's value is copied here, before the second call, so the comparison below would
    // notice a transaction that had been ended and begun anew.
    const isc_tr_handle first = *connections.IBTransaction1.Handle();
    EXPECT_NO_THROW(connections.StartTransactions());
    EXPECT_EQ(*connections.IBTransaction1.Handle(), first);
    EXPECT_TRUE(connections.IBTransaction2.Active());
}

TEST_F(TransferTest, ClosingCommitsUncommittedInsertsOfThePatientSide) {
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"); // a card for the row
    Open();
    connections.StartTransactions();
    // The row is inserted and deliberately not committed, so whatever becomes of it is decided by
    // CloseConnections alone.
    connections.IBSQL1.SetSQL("insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled) "
                              "values (10, 51, 61, '2005-03-05')");
    connections.IBSQL1.ExecQuery();
    connections.CloseConnections();
    EXPECT_FALSE(connections.IBDatabase1.Connected());
    EXPECT_FALSE(connections.IBDatabase2.Connected());
    // Counted by path after both connections are closed. The row is there only if the close
    // committed the transaction; a rollback would give 0.
    EXPECT_EQ(QueryRows(dbs.patient, "select count(*) from lab_issl_bol")[0][0], "1");
}

TEST_F(TransferTest, TheLaboratorySideIsAReadOnlySnapshot) {
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');");
    Open();
    connections.StartTransactions();
    connections.IBSQL4.SetSQL("select count(*) as n from issled");
    connections.IBSQL4.ExecQuery();
    EXPECT_EQ(connections.IBSQL4.FieldByName("n").AsInteger(), 1);
    // This second row is added from outside the run's connections after the laboratory transaction
    // has begun, so a transaction that saw newly committed rows would count 2 below.
    Lab("insert into issled values (2, 1, 10, '2005-03-06', 'Иванов', 'Иван', 'Петрович');");
    // The cursor is closed and the same statement run again inside the same transaction. Starting
    // a new transaction here would take a new snapshot and defeat the check.
    connections.IBSQL4.Close();
    connections.IBSQL4.ExecQuery();
    EXPECT_EQ(connections.IBSQL4.FieldByName("n").AsInteger(), 1) << "as it stood at the start";
    connections.IBSQL4.Close();
    // The other half of the rule: the transaction refuses writes as well, so a run cannot change
    // the laboratory's data even by mistake.
    connections.IBSQL4.SetSQL("delete from issled");
    EXPECT_THROW(connections.IBSQL4.ExecQuery(), EIBInterBaseError);
}

TEST(SettingsText, UtfEightStaysAndAnythingElseIsWin1251) {
    const struct {
        const char* what;
        // Both strings are compared byte for byte; the expected one is the UTF-8 that the rest of
        // the program works with.
        std::string value, expected;
    } cases[] = {
        {"ASCII", "/srv/db/lab.fdb", "/srv/db/lab.fdb"},
        {"UTF-8 Cyrillic", "/srv/Лаборатория/lab.fdb", "/srv/Лаборатория/lab.fdb"},
        {"WIN1251 Cyrillic", ToWin1251("/srv/Лаборатория/lab.fdb"), "/srv/Лаборатория/lab.fdb"},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Not UTF-8, so WIN1251: an overlong slash, a surrogate, a cut sequence, past U+10FFFF.
        {"overlong", "\xc0\xaf", "\xd0\x90\xd0\x87"},
        {"surrogate", "\xed\xa0\x80", "\xd0\xbd\xc2\xa0\xd0\x82"},
        {"cut", "ab\xd0", "ab\xd0\xa0"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xd1\x84\xd1\x92\xd0\x82\xd0\x82"},
    };
    // The choice is made for the whole value, not per character. In the cut case the last byte
    // starts a two-byte UTF-8 sequence that has no second byte, so all three bytes are read as
    // WIN1251: "ab" stays as it is, and the last byte becomes a Cyrillic letter of two bytes,
    // giving four in all.
    for (const auto& c : cases)
        EXPECT_EQ(SettingsText(c.value), c.expected) << c.what;
}

TEST_F(TransferTest, CyrillicFolderNamesWorkWithoutAnyLocale) {
    // The patient database's name is written as a Windows editor saves it (WIN1251), the
    // laboratory's as UTF-8; both reach the engine as UTF-8 under the C locale.
    ASSERT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
    const std::filesystem::path folder = dir.File("Лаборатория №1");
    std::filesystem::create_directory(folder);
    const std::string patient = (folder / "Пациенты.fdb").string();
    const std::string lab = (folder / "лаб.fdb").string();
    // The files are moved while nothing is connected to them, and the old names no longer exist,
    // so the open below succeeds only through the Cyrillic names.
    std::filesystem::rename(dbs.patient, patient);
    std::filesystem::rename(dbs.lab, lab);
    // Only the section header and the patient line go through ToWin1251; the laboratory line is
    // appended as UTF-8. One file thus holds two encodings, which works only because each value is
    // judged by itself and not the file as a whole.
    WriteFile(dir.File("Reg.INI"),
              ToWin1251("[options]\nDBPath=" + patient + "\n") + "DBPath_lab=" + lab + "\n");
    Open();
    EXPECT_EQ(connections.IBDatabase1.DatabaseName(), patient);
    EXPECT_EQ(connections.IBDatabase2.DatabaseName(), lab);
    connections.StartTransactions();
    // Asks the engine which file it has open, which is stronger evidence than the name the
    // component keeps. The query needs the transaction started just above.
    connections.IBSQL1.SetSQL("select mon$database_name as n from mon$database");
    connections.IBSQL1.ExecQuery();
    // The engine reports the name in the connection's character set.
    EXPECT_EQ(connections.IBSQL1.FieldByName("n").AsString(), ToWin1251(patient));
    connections.CloseConnections();
}

TEST_F(TransferTest, OptionalSettingsAreReadAndABadValueNamesFileAndKey) {
    const std::string ini = dir.File("Reg.INI");
    // Each call rewrites the file and fills a fresh TransferSettings, so no value carries over
    // from one case to the next. The DBPath of "x" is not opened, because ReadSettings only reads.
    auto read = [&](const std::string& lines) {
        WriteFile(ini, "[options]\nDBPath=x\n" + lines);
        TransferSettings settings;
        ReadSettings(ini, settings);
        return settings;
    };
    // With none of the optional keys present the values are the defaults. Changing a default has
    // to be matched here, and also in the last of the bad cases below, which relies on the default
    // LockTimeout.
    const TransferSettings defaults = read("");
    EXPECT_EQ(defaults.ConnectTimeout, 30);
    EXPECT_EQ(defaults.ServerTimeout, 120);
    EXPECT_EQ(defaults.LockTimeout, 60);
    EXPECT_FALSE(defaults.CopyLateResults);
    EXPECT_EQ(defaults.CatchUpDays, 31);
    EXPECT_EQ(defaults.LookBackDays, 0);
    EXPECT_EQ(defaults.ReportDirectory, "");
    EXPECT_EQ(defaults.ReportDays, 90);
    // The keys are written in different cases, with blanks around the equals sign and quotes round
    // a number, so the numeric settings are shown to pass through the same trimming as the paths.
    // CatchUpDays=0, LookBackDays=366 and ReportDays=3660 lie on the edges of their ranges.
    const TransferSettings given =
        read("connecttimeout=5\nServerTimeout = 300\nLOCKTIMEOUT=\"20\"\nCopyLateResults=Yes\n"
             "catchupdays = 0\nLookBackDays=366\nreportdirectory=/var/lib/labtransfer/reports\n"
             "ReportDays=3660\nMetricsFile=/var/lib/prometheus/node-exporter/labtransfer.prom\n");
    EXPECT_EQ(given.ConnectTimeout, 5);
    EXPECT_EQ(given.ServerTimeout, 300);
    EXPECT_EQ(given.LockTimeout, 20);
    EXPECT_TRUE(given.CopyLateResults);
    EXPECT_EQ(given.CatchUpDays, 0);
    EXPECT_EQ(given.LookBackDays, 366);
    EXPECT_EQ(given.ReportDirectory, "/var/lib/labtransfer/reports");
    EXPECT_EQ(given.ReportDays, 3660);
    EXPECT_EQ(given.MetricsFile, "/var/lib/prometheus/node-exporter/labtransfer.prom");
    EXPECT_EQ(defaults.MetricsFile, "");
    // A folder name as a Windows editor saves it reaches the program as UTF-8.
    EXPECT_EQ(
        read("ReportDirectory=" + ToWin1251("/srv/Отчёты") + "\nReportDays=1\n").ReportDirectory,
        "/srv/Отчёты");
    for (const char* on : {"1", "yes", "TRUE", "On"})
        EXPECT_TRUE(read(std::string("CopyLateResults=") + on + "\n").CopyLateResults) << on;
    // An empty value counts as off and is not an error, unlike any other word outside the two
    // lists.
    for (const char* off : {"0", "no", "False", "OFF", ""})
        EXPECT_FALSE(read(std::string("CopyLateResults=") + off + "\n").CopyLateResults) << off;

    // The cases take the values just outside each range (0, -1, 367, 3661), numbers with trailing
    // text, words, and one number too large for a 32-bit integer. The last one sets only
    // ServerTimeout=60: it meets the default LockTimeout of 60, and being equal is refused, since
    // the server bound must be strictly longer.
    const struct {
        const char* lines;
        std::string message;
    } bad[] = {
        {"ConnectTimeout=0\n",
         ": ConnectTimeout must be a whole number of seconds above 0, not \"0\""},
        {"ServerTimeout=-5\n",
         ": ServerTimeout must be a whole number of seconds above 0, not \"-5\""},
        {"LockTimeout=10s\n",
         ": LockTimeout must be a whole number of seconds above 0, not \"10s\""},
        {"ConnectTimeout=99999999999\n",
         ": ConnectTimeout must be a whole number of seconds above 0, not \"99999999999\""},
        {"CopyLateResults=maybe\n",
         ": CopyLateResults must be 1, yes, true or on, or 0, no, false or off, not \"maybe\""},
        {"CatchUpDays=-1\n", ": CatchUpDays must be a whole number from 0 to 3660, not \"-1\""},
        {"CatchUpDays=7 days\n",
         ": CatchUpDays must be a whole number from 0 to 3660, not \"7 days\""},
        {"CatchUpDays=3661\n", ": CatchUpDays must be a whole number from 0 to 3660, not \"3661\""},
        {"LookBackDays=367\n", ": LookBackDays must be a whole number from 0 to 366, not \"367\""},
        {"LookBackDays=a\n", ": LookBackDays must be a whole number from 0 to 366, not \"a\""},
        {"ReportDays=0\n", ": ReportDays must be a whole number from 1 to 3660, not \"0\""},
        {"ReportDays=3661\n", ": ReportDays must be a whole number from 1 to 3660, not \"3661\""},
        {"ReportDays=x\n", ": ReportDays must be a whole number from 1 to 3660, not \"x\""},
        {"ReportDirectory=reports\n",
         ": ReportDirectory must be an absolute folder name, not \"reports\""},
        {"MetricsFile=labtransfer.prom\n",
         ": MetricsFile must be an absolute file name, not \"labtransfer.prom\""},
        {"ServerTimeout=60\n", ": ServerTimeout (60) must be longer than LockTimeout (60)"},
    };
    // The message must begin with the full path of the settings file, so that whoever reads it
    // knows which file to correct.
    for (const auto& c : bad)
        EXPECT_EQ(ClientErrorOf([&] { read(c.lines); }), ini + c.message) << c.lines;
}

TEST_F(TransferTest, AKeyNoProgramReadsIsAWarningNamingTheNearestKnownKey) {
    const std::string ini = dir.File("Reg.INI");
    // Builds the full expected text from the key as it was typed and the known key suggested for
    // it, so the table lists just those two.
    const auto warning = [&](const std::string& key, const std::string& nearest) {
        return ini + ": unknown key " + key +
               " in [options] is ignored (the nearest known key is " + nearest + ")";
    };
    const struct {
        const char* lines;
        // The whole list is compared, so the order of the warnings (that of the lines in the file)
        // and their number count too. An empty list demands that there is no warning at all.
        std::vector<std::string> warnings;
    } cases[] = {
        {"LookBackDay=7\nCopyLateResult=yes\n",
         {warning("LookBackDay", "LookBackDays"), warning("CopyLateResult", "CopyLateResults")}},
        // Names are compared as the reader compares them: ASCII case aside.
        {"dbpath_LAB=y\nconnecttimeout=5\nMETRICSFILE=\n", {}},
        {"lookbakcdays=1\n", {warning("lookbakcdays", "LookBackDays")}},
        {"DBPath_lap=y\n", {warning("DBPath_lap", "DBPath_lab")}},
        // Only the section the reader reads: another one, and lines it passes over, are no keys.
        {"; LookBackDay=7\nLookBackDays 7\n=7\n[other]\nLookBackDay=7\n", {}},
    };
    for (const auto& c : cases) {
        WriteFile(ini, std::string("[options]\nDBPath=x\n") + c.lines);
        // A misspelt key does not raise an error: the read completes and hands back the warnings
        // along with the settings.
        const FileSettings settings = ReadSettingsFile(ini);
        EXPECT_EQ(settings.KeyWarnings, c.warnings) << c.lines;
    }
    // A key the reader does not know keeps the value of the one it resembles at its default.
    WriteFile(ini, "[options]\nDBPath=x\nLookBackDay=7\n");
    // The misspelt line asked for 7 and the setting stays at 0, so the warning is the sole sign
    // that the line had no effect.
    EXPECT_EQ(ReadSettingsFile(ini).LookBackDays, 0);
}

TEST_F(TransferTest, AServerThatAcceptsAndNeverAnswersIsGivenUpAfterTheConnectTimeout) {
    // A listener that accepts every connection and never says a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The socket calls use ASSERT so that a failed setup ends the test here, before a thread
    // exists that would have to be joined.
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port 0, which lets the kernel pick a free one, so the test cannot collide
    // with a service already running on the machine. The getsockname call below finds out which
    // port it was.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::atomic<bool> stop{false};
    // Holds each accepted socket open until the end of the test. Closing one at once would give
    // the client an end of stream, which is an answer, and the case here is a peer that stays
    // silent.
    std::vector<int> accepted;
    std::thread acceptor([&] {
        while (!stop) {
            // The poll gives up after 100 ms so that the loop looks at the stop flag about ten
            // times a second. A plain blocking accept would not return once the client has gone,
            // and the join below would hang.
            pollfd wait{listener, POLLIN, 0};
            if (::poll(&wait, 1, 100) > 0)
                accepted.push_back(::accept(listener, nullptr, nullptr));
        }
    });

    // The patient path points at the listener in the host/port:path form of Firebird. The
    // laboratory path is valid, so the failure can come from the patient side alone.
    WriteFile(dir.File("Reg.INI"), "[options]\nConnectTimeout=1\nDBPath=127.0.0.1/" +
                                       std::to_string(port) +
                                       ":/srv/patient.fdb\nDBPath_lab=" + dbs.lab + "\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Open(), EIBInterBaseError);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("connect to a silent listener with ConnectTimeout=1 gave up after %.1f s\n",
                seconds);
    // The limit is far above the one second configured, to leave room for a slow machine, and
    // still far below the client's own wait, so it tells a bounded connect from an unbounded one.
    EXPECT_LT(seconds, 20.0) << "unbounded, the client waits 180 s";
    EXPECT_FALSE(connections.IBDatabase1.Connected());
    EXPECT_FALSE(accepted.empty()) << "the listener was reached";

    // The flag has to be set before the join, as it is the thread's only way out of its loop. The
    // sockets are closed after the join, when nothing can be added to the list.
    stop = true;
    acceptor.join();
    for (const int socket : accepted)
        ::close(socket);
    ::close(listener);
}

/// Sets or unsets environment variables for its lifetime, then restores them.
class Environment {
public:
    // A null value removes the variable, which is different from setting it to an empty string.
    // The state before the change is recorded first, because afterwards it could no longer be
    // read.
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the recorded state: a variable that had a value gets it again, and one that was
    // unset is removed. Each name is recorded once, so the order of the loop does not matter.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }

private:
    void Remember(const char* name) {
        // Keeps the first record of a name. If a test sets ISC_PASSWORD twice, the second call
        // would otherwise record the test's own first value, and the destructor would leave that
        // behind for the tests that follow.
        for (const auto& entry : saved_)
            if (entry.first == name)
                return;
        const char* now = std::getenv(name);
        // The value is copied into a string because the pointer from getenv refers to the
        // environment's own storage, which a later change may overwrite. An empty optional means
        // the variable was not set, as opposed to set and empty.
        saved_.emplace_back(name, now != nullptr ? std::optional<std::string>(now) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TransferTest, PasswordSourcesInTheirOrderWithAnyCharacters) {
    const std::string credentials = dir.File("creds");
    std::filesystem::create_directory(credentials);
    const std::string hand = dir.File("password.txt");
    const struct {
        const char* what;
        std::string content; ///< of the file LABTRANSFER_PASSWORD_FILE names
        std::string password;
    } literal[] = {
        {"dollar", "Lab$ecret\n", "Lab$ecret"},
        {"dollar, blank and a word after", "Lab$2024 x\n", "Lab$2024 x"},
        {"quotes", "\"it's\" 'q'\n", "\"it's\" 'q'"},
        {"hash", "#not a comment # \n", "#not a comment # "},
        {"blanks kept", "  two  \n", "  two  "},
        {"Cyrillic", "Пароль №1\r\n", "Пароль №1"},
        {"only the first line", "first\nsecond\n", "first"},
        {"no final newline", "last", "last"},
        // An empty first line gives no password: the next source (here ISC_PASSWORD) is asked.
        {"an empty first line", "\nsecond", "from-the-environment"},
        {"backslashes", "a\\nb\\\\\n", "a\\nb\\\\"},
    };
    // Each round has its own Environment, so every case starts from the surroundings the test was
    // entered with.
    for (const auto& c : literal) {
        Environment env;
        WriteFile(hand, c.content);
        env.Set("LABTRANSFER_PASSWORD_FILE", hand.c_str());
        env.Set("CREDENTIALS_DIRECTORY", nullptr);
        // A different password is placed in the environment on purpose: if the file were skipped
        // or misread as empty, this one would appear in its place and the comparison would fail.
        // For the empty first line it is the expected result.
        env.Set("ISC_PASSWORD", "from-the-environment");
        TransferSettings settings;
        ReadCredentials(settings);
        EXPECT_EQ(settings.Password, c.password) << c.what;
        EXPECT_TRUE(settings.PasswordGiven) << c.what;
    }

    Environment env;
    env.Set("LABTRANSFER_PASSWORD_FILE", nullptr);
    env.Set("ISC_USER", "labuser");
    env.Set("ISC_PASSWORD", "env $ecret 'x' #");
    env.Set("CREDENTIALS_DIRECTORY", credentials.c_str());
    // From here on one settings object serves several reads, so each read must also replace what
    // the one before it left. The steps add the sources one at a time, from the weakest to the
    // strongest.
    TransferSettings settings;
    ReadCredentials(settings);
    EXPECT_EQ(settings.Password, "env $ecret 'x' #") << "no credential file: the environment";
    EXPECT_EQ(settings.UserName, "labuser");
    WriteFile(credentials + "/password", "systemd Пароль\n");
    ReadCredentials(settings);
    EXPECT_EQ(settings.Password, "systemd Пароль") << "the credential before the environment";
    // An empty credential file is passed over and the search goes on to the environment, the same
    // as for an empty first line of the named file.
    WriteFile(credentials + "/password", "");
    env.Set("ISC_PASSWORD", "env $ecret 'x' #"); // each read takes it out of the environment
    ReadCredentials(settings);
    EXPECT_EQ(settings.Password, "env $ecret 'x' #")
        << "an empty credential (as installed) gives none";
    WriteFile(hand, "by hand\n");
    env.Set("LABTRANSFER_PASSWORD_FILE", hand.c_str());
    ReadCredentials(settings);
    EXPECT_EQ(settings.Password, "by hand") << "the named file before everything";

    env.Set("LABTRANSFER_PASSWORD_FILE", nullptr);
    env.Set("CREDENTIALS_DIRECTORY", nullptr);
    env.Set("ISC_PASSWORD", nullptr);
    env.Set("ISC_USER", nullptr);
    // With every source taken away, the same object must lose the password of the read before, and
    // the user name must fall back to its default instead of staying "labuser".
    ReadCredentials(settings);
    EXPECT_FALSE(settings.PasswordGiven);
    EXPECT_EQ(settings.Password, "");
    EXPECT_EQ(settings.UserName, "sysdba");
}

TEST_F(TransferTest, ISCPasswordLeavesTheEnvironmentOnceReadWhicheverSourceServes) {
    const std::string hand = dir.File("password");
    WriteFile(hand, "from the file\n");
    // Both rounds matter: when the file serves, ISC_PASSWORD is not needed for the result, and it
    // must be wiped and removed all the same.
    for (const bool fromFile : {false, true}) {
        Environment env;
        env.Set("CREDENTIALS_DIRECTORY", nullptr);
        env.Set("LABTRANSFER_PASSWORD_FILE", fromFile ? hand.c_str() : nullptr);
        env.Set("ISC_PASSWORD", "Env-Secret-77");
        // The bytes themselves, where the environment keeps them: a core file would show them.
        const char* bytes = std::getenv("ISC_PASSWORD");
        // The length is measured before the read, since strlen on the wiped bytes would give 0 and
        // the comparison below would then hold for nothing.
        const std::size_t length = std::strlen(bytes);
        TransferSettings settings;
        ReadCredentials(settings);
        EXPECT_EQ(settings.Password, fromFile ? "from the file" : "Env-Secret-77");
        EXPECT_EQ(std::getenv("ISC_PASSWORD"), nullptr) << fromFile;
        // Reads through the pointer taken earlier, after the variable is gone. This checks the
        // storage itself, because unsetting a variable only drops it from the list, and it relies
        // on the C library keeping that storage.
        EXPECT_EQ(std::string(bytes, length), std::string(length, '\0')) << fromFile;
    }
}

TEST_F(TransferTest, ISCPasswordTakenAtTheStartServesTheFirstReadAlone) {
    // As the programs do before anything else.
    for (const bool fromFile : {false, true}) {
        Environment env;
        WriteFile(dir.File("password"), "from the file\n");
        env.Set("CREDENTIALS_DIRECTORY", nullptr);
        env.Set("LABTRANSFER_PASSWORD_FILE", fromFile ? dir.File("password").c_str() : nullptr);
        env.Set("ISC_PASSWORD", "Env-Secret-78");
        const char* bytes = std::getenv("ISC_PASSWORD");
        const std::size_t length = std::strlen(bytes);
        // Takes the password out of the environment ahead of any read of the settings. The checks
        // right after it show that the variable and its bytes are gone before ReadCredentials
        // runs.
        TakeEnvironmentPassword();
        EXPECT_EQ(std::getenv("ISC_PASSWORD"), nullptr) << fromFile;
        EXPECT_EQ(std::string(bytes, length), std::string(length, '\0')) << fromFile;
        TransferSettings settings;
        ReadCredentials(settings);
        EXPECT_EQ(settings.Password, fromFile ? "from the file" : "Env-Secret-78");
        // The source is still reported as ISC_PASSWORD although the variable no longer exists at
        // the time of the read.
        EXPECT_EQ(settings.PasswordSource,
                  fromFile ? "the file " + dir.File("password") + " (LABTRANSFER_PASSWORD_FILE)"
                           : "ISC_PASSWORD");
        // With the file withdrawn, the password set aside earlier is the one source that could
        // still serve. The second read finds nothing, even in the round where the first read used
        // the file, so the first read drops it whether or not it was needed.
        env.Set("LABTRANSFER_PASSWORD_FILE", nullptr);
        ReadCredentials(settings);
        EXPECT_FALSE(settings.PasswordGiven) << "kept for one read only, " << fromFile;
    }
}

TEST_F(TransferTest, TheCredentialIsNamedAsTheFileTheAdministratorWrote) {
    // systemd's copy lies under /run and goes with the run; the package names the original.
    const std::string credentials = dir.File("creds");
    std::filesystem::create_directory(credentials);
    Environment env;
    env.Set("LABTRANSFER_PASSWORD_FILE", nullptr);
    env.Set("ISC_PASSWORD", nullptr);
    // Stands in for what systemd does for a service with LoadCredential: a directory named by this
    // variable, with one file per credential, here "password".
    env.Set("CREDENTIALS_DIRECTORY", credentials.c_str());
    const std::string copy = credentials + "/password";
    const struct {
        const char* what;
        // A null pointer here leaves the variable unset. The null and the empty string must give
        // the same result, namely the path of the copy.
        const char* source; ///< LABTRANSFER_PASSWORD_SOURCE
        std::string shown;
    } cases[] = {
        {"named by the package", "/etc/labtransfer/password",
         "the file /etc/labtransfer/password (LoadCredential=password)"},
        {"not named", nullptr, "the systemd credential " + copy},
        {"named empty", "", "the systemd credential " + copy},
    };
    for (const auto& c : cases) {
        env.Set("LABTRANSFER_PASSWORD_SOURCE", c.source);
        // Written anew in each round, because the round before ends with the file holding just an
        // empty line.
        WriteFile(copy, "Cred-Secret\n");
        TransferSettings settings;
        ReadCredentials(settings);
        EXPECT_EQ(settings.PasswordSource, c.shown) << c.what;
        EXPECT_EQ(settings.EmptyPasswordFiles, std::vector<std::string>{}) << c.what;
        // As installed: empty, so no password, and the file is named as the one without.
        WriteFile(copy, "\n");
        // Reads into the same settings again, so a password found a moment ago must be cleared
        // when the file turns out to be empty.
        ReadCredentials(settings);
        EXPECT_FALSE(settings.PasswordGiven) << c.what;
        // The empty file is listed under the same name a password from it would have had, so the
        // reason given to the administrator points at the file to fill in.
        EXPECT_EQ(settings.EmptyPasswordFiles, std::vector<std::string>{c.shown}) << c.what;
        EXPECT_EQ(NoPasswordReason(settings),
                  c.shown + " holds none (its first line is empty) and ISC_PASSWORD is unset")
            << c.what;
    }
}

TEST_F(TransferTest, APasswordLongerThanAConnectionCarriesIsRefusedNamingItsSource) {
    const std::string file = dir.File("password");
    const std::string credentials = dir.File("creds");
    std::filesystem::create_directory(credentials);
    const struct {
        const char* what;
        const char *fileVariable, *credentialsDirectory, *credentialSource;
        // True only for the ISC_PASSWORD case. In the other two the variable is unset, so a
        // password refused from a file could not be replaced by one from the environment.
        bool inEnvironment;
        std::string source;
    } cases[] = {
        {"ISC_PASSWORD", nullptr, nullptr, nullptr, true, "ISC_PASSWORD"},
        {"the named file", file.c_str(), nullptr, nullptr, false,
         "the file " + file + " (LABTRANSFER_PASSWORD_FILE)"},
        {"the credential", nullptr, credentials.c_str(), "/etc/labtransfer/password", false,
         "the file /etc/labtransfer/password (LoadCredential=password)"},
    };
    // Tests both sides of the limit: 256 bytes must be refused and 255 accepted unchanged. A
    // longer password is not cut, which would otherwise show up as a puzzling login failure.
    for (const auto& c : cases)
        for (const std::size_t length : {256u, 255u}) {
            const std::string password(length, 'p');
            // Both files are written in every case, and the variables set below decide which of
            // them is consulted.
            WriteFile(file, password + "\n");
            WriteFile(credentials + "/password", password + "\n");
            Environment env;
            env.Set("LABTRANSFER_PASSWORD_FILE", c.fileVariable);
            env.Set("CREDENTIALS_DIRECTORY", c.credentialsDirectory);
            env.Set("LABTRANSFER_PASSWORD_SOURCE", c.credentialSource);
            env.Set("ISC_PASSWORD", c.inEnvironment ? password.c_str() : nullptr);
            TransferSettings settings;
            EXPECT_EQ(ClientErrorOf([&] { ReadCredentials(settings); }),
                      length == 256 ? "The password from " + c.source +
                                          " is longer than the 255 bytes a connection can carry"
                                    : "<nothing raised>")
                << c.what;
            // After a refusal the settings hold no password, not even a shortened one.
            EXPECT_EQ(settings.Password, length == 256 ? "" : password) << c.what;
        }
}

TEST_F(TransferTest, AUserNameTooLongIsRefusedNamingISCUser) {
    Environment env;
    // The temporary string lives until the end of this statement, and setenv makes its own copy,
    // so the pointer is not needed afterwards. 32 bytes is one above the limit, and the 31 set
    // further down is the limit itself.
    env.Set("ISC_USER", std::string(32, 'u').c_str());
    TransferSettings settings;
    EXPECT_EQ(ClientErrorOf([&] { ReadCredentials(settings); }),
              "ISC_USER is longer than the 31 bytes a Firebird user name can hold");
    env.Set("ISC_USER", std::string(31, 'u').c_str());
    EXPECT_EQ(ClientErrorOf([&] { ReadCredentials(settings); }), "<nothing raised>");
}

TEST_F(TransferTest, AnUnreadablePasswordFileIsAnErrorNamingTheFileNeverItsContent) {
    const std::string secret = "NeverShowThis42";
    const std::string fifo = dir.File("fifo");
    // Nothing opens this FIFO for writing. An ordinary blocking open for reading would wait for a
    // writer and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable = dir.File("unreadable");
    WriteFile(unreadable, secret + "\n");
    const struct {
        std::string file, why;
    } cases[] = {
        {dir.File("missing"), "does not exist"},
        {dir.Path(), "is a directory, not a regular file"},
        {fifo, "is a FIFO, not a regular file"}, // and the open does not wait for a writer
    };
    // A file named by LABTRANSFER_PASSWORD_FILE must exist and be regular: a wrong name is an
    // error, not a reason to try the next source.
    for (const auto& c : cases) {
        Environment env;
        env.Set("LABTRANSFER_PASSWORD_FILE", c.file.c_str());
        TransferSettings settings;
        EXPECT_EQ(ClientErrorOf([&] { ReadCredentials(settings); }),
                  "The password file " + c.file + " " + c.why);
    }
    // The systemd credential likewise, once it exists.
    Environment env;
    env.Set("LABTRANSFER_PASSWORD_FILE", nullptr);
    const std::string credentials = dir.File("creds");
    std::filesystem::create_directory(credentials);
    // A directory lies where the credential file is expected. A credential that is absent is
    // simply passed over, but one that is present in the wrong form is an error with the same
    // wording as for the named file.
    std::filesystem::create_directory(credentials + "/password");
    env.Set("CREDENTIALS_DIRECTORY", credentials.c_str());
    TransferSettings settings;
    const std::string message = ClientErrorOf([&] { ReadCredentials(settings); });
    EXPECT_EQ(message,
              "The password file " + credentials + "/password is a directory, not a regular file");
    EXPECT_EQ(message.find(secret), std::string::npos);
}

/// Whether the bytes of `needle` (given XOR 0x5a, so that this search holds no copy of it)
/// lie anywhere in this process's writable memory.
bool InOurMemory(const std::string& needleXor) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    // Thrown instead of returning false, as false would be taken for "not found" and the checks
    // that expect no copy would pass without having searched.
    if (mem < 0)
        throw std::runtime_error("cannot open /proc/self/mem");
    std::vector<unsigned char> chunk(1 << 20);
    bool found = false;
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        // Keeps mappings that are both readable and writable, such as the heap, the stacks and the
        // data segments. Constants in read-only mappings are therefore not looked at.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w' || line.find("[vvar") != std::string::npos)
            continue;
        // A sanitizer's shadow memory is terabytes of untouched pages: no data of ours.
        if (end - begin > (1ul << 30))
            continue;
        // Successive reads overlap by the needle's length. With a needle of 30 bytes and a region
        // of 4096, the first read covers it all and moves on by 4066; the second gets the
        // remaining 30, which is not more than the needle, so it moves on by all 30 and the loop
        // ends.
        for (unsigned long at = begin; !found && at < end;) {
            const std::size_t want = std::min<unsigned long>(chunk.size(), end - at);
            // In /proc/self/mem the file offset is the address, so this copies our own memory out
            // through the kernel. An address that cannot be read gives an error here and ends the
            // region, where following a pointer would crash.
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            const std::size_t n = static_cast<std::size_t>(got);
            // The condition is written as a sum and not as n minus the size, which would wrap
            // round to a huge number when fewer bytes were read than the needle has.
            for (std::size_t i = 0; !found && i + needleXor.size() <= n; ++i) {
                // Each byte of memory is XOR-ed for the comparison, and the needle stays as it is,
                // so the search does not build the clear text itself.
                std::size_t k = 0;
                while (k < needleXor.size() &&
                       (chunk[i + k] ^ 0x5a) == static_cast<unsigned char>(needleXor[k]))
                    ++k;
                found = k == needleXor.size();
            }
            // Overlap the chunks so that a copy across their border is seen too.
            at += n > needleXor.size() ? n - needleXor.size() : n;
        }
    }
    ::close(mem);
    // The buffer held copies of whatever was scanned, possibly the password, and would be found by
    // the next search once freed. explicit_bzero is used because a plain memset before the release
    // may be optimised away.
    explicit_bzero(chunk.data(), chunk.size());
    return found;
}

TEST_F(TransferTest, ThePasswordIsGoneFromOurMemoryOnceTheConnectionsAreOpen) {
    // The password exists only in the file and, XOR-ed, here: never in clear in the test.
    std::string needle = "Zq7!Пароль-wipe-check-93";
    // XOR-ing twice with the same value restores the byte, so this same loop run on a copy gives
    // the clear text back below.
    for (char& c : needle)
        c = static_cast<char>(c ^ 0x5a);
    const std::string file = dir.File("password");
    {
        std::string clear = needle;
        for (char& c : clear)
            c = static_cast<char>(c ^ 0x5a);
        clear += '\n';
        // Written with plain open and write, so the text goes straight from this string to the
        // kernel and no stream buffer keeps a copy.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, clear.data(), clear.size()), static_cast<ssize_t>(clear.size()));
        ::close(fd);
        platform::WipeSecret(clear);
    }
    Environment env;
    env.Set("LABTRANSFER_PASSWORD_FILE", file.c_str());
    // This has to be false before anything is read, otherwise a copy found later could not be put
    // down to the program's own handling of the password.
    ASSERT_FALSE(InOurMemory(needle)) << "the check itself leaves no copy";
    {
        // A new object that hides the fixture's member of the same name. It has to be built after
        // the variable is set, since the password is read during construction.
        TransferConnections connections;
        // Also proves that the search can find the password at all; without this, the checks below
        // that expect no copy would mean little.
        EXPECT_TRUE(InOurMemory(needle)) << "read and held until the open";
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0) << "no core file while it is held";
        connections.OpenConnections(dir.File("Reg.INI"));
        EXPECT_TRUE(connections.IBDatabase2.Connected());
        EXPECT_FALSE(InOurMemory(needle)) << "wiped once attached";
        EXPECT_EQ(connections.Settings.Password, "");
        // The flag outlives the text: an empty Password together with PasswordGiven means that one
        // was supplied and has since been wiped, not that none was found.
        EXPECT_TRUE(connections.Settings.PasswordGiven);
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "cores as before once it is gone";

        // A failed open wipes it too.
        connections.SetPassword(std::string(needle.size(), 'p'));
        // Supplying a new password switches core dumps off again, so the protection follows the
        // password and not just the construction of the object.
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        connections.CloseConnections();
        // Points the patient side at a file that does not exist, so the open fails after the
        // password has been supplied. The wipe and the return of core dumps must not depend on
        // success.
        WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + dir.File("none.fdb") + "\n");
        EXPECT_THROW(connections.OpenConnections(dir.File("Reg.INI")), EIBInterBaseError);
        EXPECT_EQ(connections.Settings.Password, "");
        EXPECT_FALSE(InOurMemory(needle));
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    }
}

TEST_F(TransferTest, ClosingConnectionsThatWereNeverOpenDoesNothing) {
    // A caller can thus close on every path out, without keeping track of whether the open ever
    // happened.
    EXPECT_NO_THROW(connections.CloseConnections());
}

} // namespace
