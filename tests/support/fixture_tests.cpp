/*
 * Checks the helpers that other tests build on: Firebird databases made and read through isql,
 * child processes, temporary folders, scoped environment changes, captured standard error and
 * conversion to Windows-1251. The two database fixtures build their files anew for each test in a
 * temporary folder, so no test sees another's rows. Text goes in through ExecuteSql and comes back
 * through QueryRows, and the two are compared exactly. The process tests run real shell commands
 * and judge them by exit status, output and elapsed time, so their sleeps and deadlines are chosen
 * to lie far apart.
 */
#include "fixture.h"
#include "scoped_env.h"
#include "win1251_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using testsupport::QueryRows;
using testsupport::Row;

namespace {

// Gives a literal the element type of Row, so that a braced list reads as a list of columns. Two
// bare literals in braces could be taken as the iterator pair of a single std::string instead.
std::optional<std::string> Text(const char* s) {
    return std::string(s);
}

class SchemaTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it while the fixture is
    // constructed.
    testsupport::TempDir dir;
    std::string lab = dir.File("lab.fdb");
    std::string patient = dir.File("patient.fdb");

    void SetUp() override {
        testsupport::CreateDatabase(lab, testsupport::SqlDir() + "/lab.sql");
        testsupport::CreateDatabase(patient, testsupport::SqlDir() + "/patient.sql");
    }
};

TEST_F(SchemaTest, BothDatabasesHaveTheirTablesAndWin1251AsDefault) {
    // The system table pads its names and QueryRows keeps padding, so without TRIM no name would
    // equal its literal.
    const std::string tables = "SELECT TRIM(rdb$relation_name) FROM rdb$relations "
                               "WHERE rdb$system_flag = 0 ORDER BY 1";
    EXPECT_EQ(QueryRows(lab, tables), (std::vector<Row>{{Text("ISSLED")},
                                                        {Text("LAB_ISSL_BOL")},
                                                        {Text("SP_LAB_ISSLED")},
                                                        {Text("SP_PRIZ_LAB_ISSL")}}));
    EXPECT_EQ(QueryRows(patient, tables), (std::vector<Row>{{Text("KARTA")},
                                                            {Text("LAB_ISSL_BOL")},
                                                            {Text("SP_LAB_ISSLED")},
                                                            {Text("SP_PRIZ_LAB_ISSL")}}));
    // Both tables in the join hold one row, so one row comes back. The 3 is CreateDatabase's
    // default dialect.
    for (const auto& db : {lab, patient})
        EXPECT_EQ(QueryRows(db, "SELECT TRIM(rdb$character_set_name), mon$sql_dialect "
                                "FROM rdb$database CROSS JOIN mon$database"),
                  (std::vector<Row>{{Text("WIN1251"), Text("3")}}));
}

TEST_F(SchemaTest, CyrillicGoesInAsUtf8AndIsStoredOneByteACharacter) {
    testsupport::ExecuteSql(
        patient, "INSERT INTO karta (nom, fam, Imja, Otch) VALUES (7, 'Щукина', 'Ёлка', 'Ъ');");
    // Six letters in 6 bytes show WIN1251 storage; the same name takes 12 bytes in UTF-8.
    EXPECT_EQ(QueryRows(patient, "SELECT fam, Imja, Otch, OCTET_LENGTH(fam) FROM karta"),
              (std::vector<Row>{{Text("Щукина"), Text("Ёлка"), Text("Ъ"), Text("6")}}));
}

TEST_F(SchemaTest, PatientResultKeyComesFromTheDatabaseUnlessGiven) {
    testsupport::ExecuteSql(
        patient, "INSERT INTO lab_issl_bol (nom, result) VALUES (1, 'a');\n"
                 "INSERT INTO lab_issl_bol (n_isbol, nom, result) VALUES (100, 2, 'b');\n"
                 "INSERT INTO lab_issl_bol (nom, result) VALUES (3, 'c');");
    // Ordering by nom puts the row with the given key 100 at index 1, between the two whose keys
    // the database made.
    const auto rows = QueryRows(patient, "SELECT n_isbol, nom FROM lab_issl_bol ORDER BY nom");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (Row{Text("100"), Text("2")}));
    // The keys are dereferenced below, so a NULL has to stop the test here.
    ASSERT_TRUE(rows[0][0] && rows[2][0]);
    // The generated keys are compared with each other only; their actual values are not part of
    // what is promised.
    EXPECT_NE(*rows[0][0], *rows[2][0]);
}

TEST_F(SchemaTest, RoleDokCanReadLabAndWriteOnlyPatientResults) {
    // S, I, U and D stand for select, insert, update and delete. Because whole lists are compared
    // below, a grant too many fails just as a missing one does.
    const std::string privileges =
        "SELECT TRIM(rdb$relation_name), TRIM(rdb$privilege) FROM rdb$user_privileges "
        "WHERE rdb$user = 'DOK' AND rdb$relation_name NOT STARTING WITH 'RDB$' "
        "AND rdb$relation_name NOT STARTING WITH 'MON$' AND rdb$privilege IN ('S', 'I', "
        "'U', 'D') ORDER BY 1, 2";
    EXPECT_EQ(QueryRows(lab, privileges),
              (std::vector<Row>{{Text("ISSLED"), Text("S")},
                                {Text("LAB_ISSL_BOL"), Text("S")},
                                {Text("SP_LAB_ISSLED"), Text("S")},
                                {Text("SP_PRIZ_LAB_ISSL"), Text("S")}}));
    EXPECT_EQ(QueryRows(patient, privileges),
              (std::vector<Row>{{Text("KARTA"), Text("S")},
                                {Text("LAB_ISSL_BOL"), Text("I")},
                                {Text("LAB_ISSL_BOL"), Text("S")},
                                {Text("SP_LAB_ISSLED"), Text("S")},
                                {Text("SP_PRIZ_LAB_ISSL"), Text("S")}}));
}

TEST_F(SchemaTest, DemoDataLoadsWithKeysThatDifferAndCodesThatAgree) {
    // ExecuteSql sends the file's text over a UTF8 connection, so the demo files must be UTF-8.
    testsupport::ExecuteSql(lab,
                            testsupport::ReadFile(testsupport::SqlDir() + "/demo_lab_data.sql"));
    testsupport::ExecuteSql(
        patient, testsupport::ReadFile(testsupport::SqlDir() + "/demo_patient_data.sql"));
    // Ordering by cod lines up row i of one database with row i of the other, which the loop below
    // relies on.
    const std::string types = "SELECT n_lissl, cod, name FROM sp_lab_issled ORDER BY cod";
    const auto labTypes = QueryRows(lab, types);
    const auto patientTypes = QueryRows(patient, types);
    // Guards the loop, which indexes both results with the length of the first.
    ASSERT_EQ(labTypes.size(), patientTypes.size());
    for (size_t i = 0; i < labTypes.size(); ++i) {
        // With differing keys, a key carried over from the other database cannot find the matching
        // type; only cod links the two.
        EXPECT_NE(labTypes[i][0], patientTypes[i][0]);
        EXPECT_EQ(labTypes[i][1], patientTypes[i][1]);
        EXPECT_EQ(labTypes[i][2], patientTypes[i][2]);
    }
    // This holds on any day only if the demo rows are dated relative to the day they are loaded.
    EXPECT_EQ(QueryRows(lab, "SELECT COUNT(*) FROM issled WHERE dat_issled = CURRENT_DATE - 1"),
              (std::vector<Row>{{Text("1")}}));
    EXPECT_EQ(QueryRows(lab, "SELECT fam FROM issled WHERE n_issled = 1"),
              (std::vector<Row>{{Text("Иванов")}}));
}

// Values that a naive reading of isql's padded output gets wrong.
class ValueTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string db = dir.File("values.fdb");

    void SetUp() override {
        // CreateDatabase needs some schema file; the tests below use only the table v added next
        // and system tables.
        testsupport::CreateDatabase(db, testsupport::SqlDir() + "/lab.sql");
        testsupport::ExecuteSql(db, "CREATE TABLE v (k INTEGER, s VARCHAR(20), c CHAR(4));");
    }
};

TEST_F(ValueTest, TextComesBackExactly) {
    struct Case {
        const char* name;
        const char* insertedText; // SQL expression
        std::optional<std::string> expected;
    };
    // QueryRows asks for each value with its length in characters. The line break case arrives as
    // +10:, its ten characters and a closing |, so the parser steps over the embedded text that
    // looks like the start of column F2. The Cyrillic case is announced as 4 characters but spans
    // 7 bytes, and '<null>' arrives with a length while a real NULL is a bare minus sign.
    const Case cases[] = {
        {"null", "NULL", std::nullopt},
        {"empty", "''", std::string()},
        {"blank", "' '", std::string(" ")},
        {"trailing blanks", "'ab  '", std::string("ab  ")},
        {"leading blanks", "'  ab'", std::string("  ab")},
        {"cyrillic with blank", "'Юля '", std::string("Юля ")},
        {"line break", "'a' || ASCII_CHAR(10) || 'F2 +1:x|'", std::string("a\nF2 +1:x|")},
        {"looks like null", "'<null>'", std::string("<null>")},
        {"separator inside", "'|-+3:'", std::string("|-+3:")},
    };
    std::string inserts;
    int key = 0;
    // Keys count from 1 in the order of the cases. The text is pasted in unquoted, so it must be a
    // valid SQL expression.
    for (const auto& c : cases)
        inserts += "INSERT INTO v (k, s) VALUES (" + std::to_string(++key) + ", " + c.insertedText +
                   ");\n";
    testsupport::ExecuteSql(db, inserts);
    // With k behind s, a value read too short or too long also upsets the column after it.
    const auto rows = QueryRows(db, "SELECT s, k FROM v ORDER BY k");
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i][0], cases[i].expected);
        // Row i carries key i + 1, which proves that the value was compared with its own case.
        EXPECT_EQ(rows[i][1], std::to_string(i + 1));
    }
}

TEST_F(ValueTest, CharKeepsItsPaddingInCharactersNotBytes) {
    testsupport::ExecuteSql(db, "INSERT INTO v (k, c) VALUES (1, 'Я');");
    // The server pads to 4 characters, which are 5 bytes in UTF-8; a length counted in bytes would
    // not fit.
    EXPECT_EQ(QueryRows(db, "SELECT c FROM v"), (std::vector<Row>{{Text("Я   ")}}));
}

TEST_F(ValueTest, ManyColumnsAndNoRows) {
    // The column count comes from isql's description of the statement, not from a row, so an empty
    // result can still be read.
    EXPECT_TRUE(QueryRows(db, "SELECT * FROM v").empty());
    // The closing semicolon must be stripped before the query is nested in a FROM clause. The
    // unnamed columns get the names C1 to C13 there.
    const auto rows = QueryRows(db, "SELECT 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, NULL, 'x', "
                                    "CAST('2024-02-29' AS DATE) FROM rdb$database;");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 13u);
    EXPECT_EQ(rows[0][9], Text("10"));
    EXPECT_EQ(rows[0][10], std::nullopt);
    EXPECT_EQ(rows[0][11], Text("x"));
    EXPECT_EQ(rows[0][12], Text("2024-02-29"));
}

TEST_F(ValueTest, FailingStatementThrowsWithTheServersText) {
    try {
        testsupport::ExecuteSql(db, "INSERT INTO no_such_table VALUES (1);");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exception text also quotes the script, where the name is in lower case. The server
        // folds unquoted names to upper case, so this spelling can only come from its own message.
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    }
    EXPECT_THROW(QueryRows(db, "SELECT nothing FROM v"), std::runtime_error);
}

TEST(CreateDatabaseTest, DialectOneWhenAsked) {
    testsupport::TempDir dir;
    const std::string db = dir.File("old.fdb");
    testsupport::CreateDatabase(db, testsupport::SqlDir() + "/lab.sql", 1);
    EXPECT_EQ(QueryRows(db, "SELECT mon$sql_dialect FROM mon$database"),
              (std::vector<Row>{{Text("1")}}));
}

TEST(TempDirTest, RemovesEverythingItHolds) {
    std::string path;
    {
        testsupport::TempDir dir;
        path = dir.Path();
        std::filesystem::create_directory(dir.File("sub"));
        // The explicit length keeps the zero byte; a string made from the bare literal would end
        // after x.
        testsupport::WriteFile(dir.File("sub/a.bin"), std::string("x\0y", 3));
        EXPECT_EQ(testsupport::ReadFile(dir.File("sub/a.bin")), std::string("x\0y", 3));
        const auto written = dir.WriteFile("b.txt", "bytes");
        EXPECT_EQ(written, dir.Path() / "b.txt");
        EXPECT_EQ(testsupport::ReadFile(written), "bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RunProcessTest, SeparatesOutputsAndReportsExitStatus) {
    auto r = testsupport::RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timedOut);
}

TEST(RunProcessTest, EnvironmentIsSetAndUnsetForTheChildOnly) {
    // Set in this process first, so that its absence in the child is the work of the unset list.
    setenv("TESTSUPPORT_GONE", "1", 1);
    // The form with a minus sign prints "unset" only for a variable that does not exist, not for
    // an empty one. The value a=b checks that only the first equals sign ends a name.
    auto r = testsupport::RunProcess(
        {"sh", "-c", "echo \"${TESTSUPPORT_NEW}-${TESTSUPPORT_GONE-unset}\""},
        {{"TESTSUPPORT_NEW", "a=b"}}, {"TESTSUPPORT_GONE"});
    EXPECT_EQ(r.out, "a=b-unset\n");
    EXPECT_STREQ(getenv("TESTSUPPORT_GONE"), "1");
    EXPECT_EQ(getenv("TESTSUPPORT_NEW"), nullptr);
    unsetenv("TESTSUPPORT_GONE");
}

TEST(RunProcessTest, StdinIsEmpty) {
    // cat ends at once because StartProcess connects standard input to /dev/null; with an
    // inherited terminal it would wait for input.
    auto r = testsupport::RunProcess({"cat"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
}

TEST(RunProcessTest, TimeoutKillsTheChildAndWhatItStarted) {
    const auto start = std::chrono::steady_clock::now();
    // The grandchild keeps the output pipe open; the kill must reach it as well.
    auto r = testsupport::RunProcess({"sh", "-c", "sleep 30 & sleep 30"}, {}, {}, 300ms);
    EXPECT_TRUE(r.timedOut);
    // The bound lies between the 300 ms deadline and the 30 s sleeps, so a slow machine passes but
    // a surviving sleep does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProcessTest, ChildThatClosesItsOutputStillMeetsTheDeadline) {
    // Both pipes close early, so Wait leaves its reading loop without a timeout and has to meet
    // the deadline while waiting for the exit status.
    auto r = testsupport::RunProcess({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, {}, {}, 300ms);
    EXPECT_TRUE(r.timedOut);
}

TEST(RunProcessTest, MissingProgramThrows) {
    // The failed exec reports its errno through a pipe, so StartProcess throws instead of
    // returning status 127.
    EXPECT_THROW(testsupport::RunProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(ChildProcessTest, ASignalEndsTheChildAndTheStatusSaysWhich) {
    // Signal reaches the child alone, not its group; exec makes the sleep that same process, so
    // none is left holding the pipes.
    auto child = testsupport::StartProcess({"sh", "-c", "echo started; exec sleep 30"});
    child.Signal(SIGTERM);
    const auto r = child.Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 128 + SIGTERM);
}

// A process that is gone or only waits to be reaped by whoever inherited it.
bool Ended(pid_t pid) {
    // The first three fields are the pid, the name in parentheses and the state. Splitting at
    // blanks works for names without one, such as (sleep).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return !(stat >> pidField >> name >> state) || state == "Z";
}

TEST(ChildProcessTest, AChildNotWaitedForIsEndedWithWhatItStarted) {
    testsupport::TempDir dir;
    const std::string pidFile = dir.File("grandchild.pid");
    pid_t grandchild = 0;
    {
        // The shell writes the pid of its background sleep, then waits, so both are alive when the
        // object goes out of scope.
        auto child = testsupport::StartProcess(
            {"sh", "-c", "sleep 30 & echo $! >" + testsupport::ShellQuoted(pidFile) + "; wait"});
        // The file may be absent or still empty; the pid then stays 0 and is tried again, for
        // about 5 s at most.
        for (int attempt = 0; attempt < 100 && grandchild == 0; ++attempt) {
            std::ifstream(pidFile) >> grandchild;
            if (grandchild == 0)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(grandchild, 0);
        EXPECT_FALSE(Ended(grandchild));
    }
    bool ended = false;
    // The destructor kills the whole group but reaps only its own child. The grandchild is reaped
    // by the process that inherits it, which may take a moment.
    for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
        ended = Ended(grandchild);
        if (!ended)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended) << "the grandchild " << grandchild << " outlived its child's object";
}

TEST(ChildProcessTest, AStandardErrorWithoutReaderBreaksTheChildsPipeEvenWhereWeIgnoreIt) {
    // A test runner may ignore SIGPIPE; the child still meets it as from a shell.
    const auto saved = std::signal(SIGPIPE, SIG_IGN);
    // The first echo meets a pipe without reader and SIGPIPE ends the shell, so "after" is never
    // printed. An ignored signal would stay ignored across exec if StartProcess did not reset it.
    const auto r = testsupport::RunProcess({"sh", "-c", "echo lost >&2; echo after"}, {}, {}, 10s,
                                           testsupport::StandardError::ReaderGone);
    std::signal(SIGPIPE, saved);
    EXPECT_EQ(r.exitStatus, 128 + SIGPIPE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(ChildProcessTest, WaitUntilOpenSeesTheFileTheChildOpensAndGivesUpWhenItEnds) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("held", "x").string();
    // The delay leaves time to see the file not yet open; descriptor 3 then stays open across the
    // exec.
    auto holder = testsupport::StartProcess(
        {"sh", "-c", "sleep 0.2; exec 3<" + testsupport::ShellQuoted(file) + "; exec sleep 30"});
    EXPECT_FALSE(holder.HasOpen(file));
    EXPECT_TRUE(holder.WaitUntilOpen(file, 20s));

    auto quitter = testsupport::StartProcess({"sh", "-c", "exit 0"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quitter.WaitUntilOpen(file, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "waited past the child's end";
    EXPECT_TRUE(quitter.Ended());
    EXPECT_EQ(quitter.Wait(10s).exitStatus, 0) << "Ended leaves the status to Wait";
}

TEST(LockFolderTest, TheEngineOfEveryProcessATestStartsKeepsItsLocksInTheTestsOwnFolder) {
    const char* folder = std::getenv("FIREBIRD_LOCK");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::filesystem::path(folder).parent_path(),
              std::filesystem::path(LABTRANSFER_TEST_LOCK_ROOT));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // isql lists the lock folder while it is attached to a database of the embedded engine:
    // the database's lock table is there (the engine removes it at the last detach).
    testsupport::TempDir dir;
    const std::string db = dir.File("locks.fdb");
    testsupport::CreateDatabase(db, testsupport::SqlDir() + "/lab.sql");
    // The child's shell expands FIREBIRD_LOCK, so the listing shows the folder the child was
    // given. The user is named here because RunCommand, unlike the fixture's isql calls, sets no
    // ISC_USER.
    const auto r = testsupport::RunCommand(
        "printf 'SHELL ls \"%s\";\\n' \"$FIREBIRD_LOCK\" | isql-fb -b -q -user SYSDBA " +
        testsupport::ShellQuoted(db));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("fb_lock_"), std::string::npos) << r.out;
}

TEST(RunCommandTest, RunsAShellLineInASubshellAndSeparatesItsOutputs) {
    const auto r = testsupport::RunCommand("cd / && pwd; echo err >&2; exit 4");
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, "/\n");
    EXPECT_EQ(r.err, "err\n");
    // A line ending in a comment still closes its subshell.
    EXPECT_EQ(testsupport::RunCommand("echo x # note").out, "x\n");
}

TEST(ScopedEnvTest, SetsOrRemovesAndRestoresTheVariable) {
    setenv("TESTSUPPORT_SCOPED", "before", 1);
    {
        const testsupport::ScopedEnv changed("TESTSUPPORT_SCOPED", "during");
        EXPECT_STREQ(getenv("TESTSUPPORT_SCOPED"), "during");
        {
            const testsupport::ScopedEnv removed("TESTSUPPORT_SCOPED", std::nullopt);
            EXPECT_EQ(getenv("TESTSUPPORT_SCOPED"), nullptr);
        }
        // The inner object has to bring back the value it found, not the one from before the outer
        // object.
        EXPECT_STREQ(getenv("TESTSUPPORT_SCOPED"), "during");
    }
    EXPECT_STREQ(getenv("TESTSUPPORT_SCOPED"), "before");
    unsetenv("TESTSUPPORT_SCOPED");
}

TEST(StderrCaptureTest, TakesWhatFileDescriptorTwoGetsUntilFinished) {
    testsupport::StderrCapture capture;
    std::fputs("captured\n", stderr);
    EXPECT_EQ(capture.Finish(), "captured\n");
}

TEST(ToWin1251Test, GivesTheCodePageBytesAndRefusesWhatItLacks) {
    // The expected literal is split because a hex escape takes in every hex digit that follows:
    // the 1 would become part of \xB9.
    EXPECT_EQ(ToWin1251("Ёж №1"), "\xA8\xE6 \xB9"
                                  "1");
    // The euro sign does have a byte in this code page, so it is the second character that causes
    // the refusal.
    EXPECT_THROW(ToWin1251("\u20AC\u2603"), std::runtime_error); // a snowman has no byte
}

} // namespace
