// DailyTransfer as a scheduler runs it: a copy of the program with its own Reg.INI beside
// it, over real embedded databases, judged by its exit status, its output and the rows.

#include "aborted_at_load.h"
#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

namespace {

using testsupport::ExecuteSql;
using testsupport::ProcessResult;
using Rows = std::vector<std::string>;

// Runs the real executable as a child process and compares its exit status, output, patient rows
// and state files with what is expected. The fixture gives each test its own folder, two databases
// and a copy of the program, so that the Reg.INI beside that copy belongs to the test. A test
// first fills the databases and writes the settings, then starts the program, and last reads the
// results back through PatientResults or CopiedDays. CatchUpTest adds a state directory and one
// dated test a day, for runs that cover more than the current day.
class DailyTransferTest : public ::testing::Test {
protected:
    // The databases and the program copy go into the same temporary folder. Reg.INI is left out
    // here, because several tests need it to be absent, to be a FIFO or a link, or to hold other
    // settings; a test that wants the plain one calls WriteIni itself.
    void SetUp() override {
        dbs = CreateTransferDatabases(dir);
        program = dir.File("DailyTransfer");
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    }

    /// Runs the program copy with no display, as from a scheduler.
    ProcessResult Run(std::vector<std::pair<std::string, std::string>> env = {},
                      std::vector<std::string> arguments = {}) {
        // The arguments are a copy, so the program's path can be put in front as argv[0] without
        // touching the caller's vector. The list at the end of the next call names the variables
        // the child must not inherit; with them a desktop session could change where an error is
        // reported.
        arguments.insert(arguments.begin(), program);
        return testsupport::RunProcess(arguments, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    void WriteIni() { WriteRegIni(dir.Path(), dbs.patient, dbs.lab); }

    testsupport::TempDir dir;
    TransferDatabases dbs;
    std::string program;
};

/// text as a regular expression matching only itself.
std::string Quoted(const std::string& text) {
    // Static, so that the expression is built once for all calls. In the replacement, $& stands
    // for the character matched and the backslash before it is literal: "lab.fdb" becomes
    // "lab\.fdb".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

/// The unhandled-error report as it reaches standard error, unchanged, then the hint line,
/// ending in CR LF as the report's lines do.
void ExpectReport(const ProcessResult& result, const std::string& errorClass,
                  const std::string& messagePattern, const std::string& hintPattern) {
    EXPECT_EQ(result.exitStatus, 1);
    // Class, message and hint go into the expression as they are, so callers escape dots and
    // brackets themselves and pass paths through Quoted. Only the address may vary, as eight
    // hexadecimal digits. regex_match has to cover the whole of standard error, so one more line
    // before or after the report fails the test.
    const std::regex report("Exception " + errorClass +
                            " in module DailyTransfer at [0-9A-F]{8}\\.\r\n" + messagePattern +
                            "\r\nDailyTransfer: hint: " + hintPattern + "\r\n");
    EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
    EXPECT_EQ(result.out, "");
}

// Cards and the day's tests: matched, matched on two initials only, results with NULL,
// empty and blank values, a test already copied, and tests of yesterday and tomorrow.
constexpr const char* kCards =
    "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
    "insert into karta values (20, 'Петрова', 'Мария', null);"
    "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');"
    "insert into karta values (40, 'Кузнецова', 'Анна', 'Юрьевна');"
    "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
    " values (40, 51, 62, current_date, 'ещё');";
// Test 1 of card 10 has three results: '135', which is copied, null, which is not, and the empty
// text, which arrives as null. Test 2 carries a patronymic that card 20 lacks and is copied all
// the same. Tests 3 and 4 lie a day to either side of today. Test 5 has the result that kCards
// already put on card 40, so a run must leave it alone.
constexpr const char* kTests =
    "insert into issled values (1, 1, 10, current_date, 'Иванов', 'Иван', 'Петрович');"
    "insert into issled values (2, 2, 20, current_date, 'Петрова', 'Мария', 'Сергеевна');"
    "insert into issled values (3, 1, 30, current_date - 1, 'Сидоров', 'Олег', 'Ильич');"
    "insert into issled values (4, 1, 30, current_date + 1, 'Сидоров', 'Олег', 'Ильич');"
    "insert into issled values (5, 1, 40, current_date, 'Кузнецова', 'Анна', 'Юрьевна');"
    "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
    "insert into lab_issl_bol values (2, 1, 1, 2, null);"
    "insert into lab_issl_bol values (3, 1, 1, 3, '');"
    "insert into lab_issl_bol values (4, 2, 2, 4, '  ');"
    "insert into lab_issl_bol values (5, 3, 1, 1, 'вчера');"
    "insert into lab_issl_bol values (6, 4, 1, 1, 'завтра');"
    "insert into lab_issl_bol values (7, 5, 1, 2, 'ещё');";

TEST_F(DailyTransferTest, CopiesTheServersDayOnceAndSaysNothing) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    // The day is asked of the database server, whose current_date also dated the rows above, and
    // not of this process, whose clock or time zone may differ.
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();

    const ProcessResult first = Run();
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    // Card, test type, indicator, day and result. The laboratory's type 1 and indicators 1 and 3
    // arrive here as 51, 61 and 63, which are the patient database's own numbers. Two blanks stay
    // two blanks, and card 40 keeps its single row. Card 30 is absent because its tests are of
    // other days.
    const Rows expected = {
        "10 51 61 " + today + " [135]",
        "10 51 63 " + today + " <null>",
        "20 52 64 " + today + " [  ]",
        "40 51 62 " + today + " [ещё]",
    };
    EXPECT_EQ(PatientResults(dbs.patient), expected);

    // The rows of the first run are now in the patient database, so each of the day's tests is
    // found there. The whole list is compared again, which would show a doubled row as well as a
    // changed one.
    const ProcessResult second = Run();
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(PatientResults(dbs.patient), expected) << "a second start copies nothing";
}

TEST_F(DailyTransferTest, WithoutRegIniTheReportSaysTheDatabaseNameIsMissing) {
    // WriteIni was not called, so there is no Reg.INI at all. The two patterns are regular
    // expressions, hence the escaped dot and brackets, while the path goes through Quoted.
    ExpectReport(Run(), "EIBClientError", "Database name is missing\\.",
                 Quoted(dir.File("Reg.INI")) + ": DBPath is missing or empty \\(the file does "
                                               "not exist\\)");
    EXPECT_EQ(PatientResults(dbs.patient), Rows{});
}

TEST_F(DailyTransferTest, AStaleDisplayStillGetsTheReportOnStandardError) {
    // DISPLAY inherited from a session that is gone: no X server answers there.
    const ProcessResult result = testsupport::RunProcess({program}, {{"DISPLAY", ":9999"}},
                                                         {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    // Run would have removed DISPLAY, so the process was started directly. QT_QPA_PLATFORM was
    // taken out as well, since a value inherited from the test's own environment could make Qt
    // choose a platform that needs no X server, and the dead display would then not be tried.
    ExpectReport(result, "EIBClientError", "Database name is missing\\.",
                 "[^\n]*DBPath is missing or empty[^\n]*");
}

TEST_F(DailyTransferTest, AnUnreachableLaboratoryEndsTheRunAndLeavesThePatientUnchanged) {
    ExecuteSql(dbs.patient, kCards);
    // The patient database is real and only the laboratory's path leads into a folder that does
    // not exist. The hint must therefore name DBPath_lab and not the setting of the database that
    // can be attached.
    WriteRegIni(dir.Path(), dbs.patient, dir.File("gone/lab.fdb"));
    const ProcessResult result = Run();
    ExpectReport(result, "EIBInterBaseError", "[^]*gone/lab\\.fdb[^]*\\.",
                 "the laboratory database could not be attached: DBPath_lab=" +
                     Quoted(dir.File("gone/lab.fdb")) + " in " + Quoted(dir.File("Reg.INI")));
    // The one row is the result of card 40 that kCards inserted before the run.
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u);
}

TEST_F(DailyTransferTest, WithoutTheClientLibraryTheReportComesFirst) {
    WriteIni();
    // The settings are complete here, so the library is the one thing that can stop the run. The
    // report must give the name from the variable, and the hint must say which variable it came
    // from and what the default is.
    ExpectReport(Run({{"LABTRANSFER_FBCLIENT", "libfbclient-not-here.so.2"}}), "EIBClientError",
                 "InterBase library libfbclient-not-here\\.so\\.2 not found in the path\\. Please "
                 "install InterBase to use this functionality\\.",
                 "LABTRANSFER_FBCLIENT names libfbclient-not-here\\.so\\.2, which cannot be "
                 "loaded; the default libfbclient\\.so\\.2 is in the Debian package "
                 "libfbclient2");
}

TEST_F(DailyTransferTest, ACrashAsTheClientLibraryLoadsLeavesNoCoreAndNoPassword) {
    // Where a crash at start once left ISC_PASSWORD in a core file: the library loads before
    // the credentials are read.
    const std::string password = "Core-Secret-4711";
    // The password is passed twice: in the environment, where the program would find it, and as
    // the text to search for in what the ended process leaves behind. The program starts without a
    // Reg.INI, since it ends while the client library loads, before any database is opened.
    const testsupport::AbortedAtLoad ended =
        testsupport::RunAbortingAtClientLoad({program}, {{"ISC_PASSWORD", password}},
                                             ABORT_AT_LOAD_LIBRARY, dir.File("crash"), password);
    // A process ended by a signal is given as 128 plus the signal's number, the shell's
    // convention; for SIGABRT, 6 on Linux, that is 134. Any other status would mean that the abort
    // did not happen and that the check below had nothing to look at.
    EXPECT_EQ(ended.result.exitStatus, 128 + SIGABRT) << ended.result.err;
    EXPECT_EQ(ended.exposures, std::vector<std::string>{});
    // Whether a core file appears depends on the machine's core_pattern. Where none is written the
    // test does not fail but says so, so that a pass there is not taken for a look at a core file.
    if (!ended.coresLookedAt)
        std::cout << "core_pattern writes no core file here; the process's own state was read\n";
}

TEST_F(DailyTransferTest, AFailedTestIsReportedUndoneAndCopiedByALaterRun) {
    // The constraint makes the patient database refuse one chosen value. A null result still
    // passes it, since a check fails only on false and a comparison with null is unknown. That
    // lets the other results of the day go in as usual.
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    // Result 3 is the last one of test 1, whose first result, '135', is fine. A failure on the
    // later one shows whether the row written before it is taken back.
    ExecuteSql(dbs.lab, std::string(kTests) + "update lab_issl_bol set result = 'FAIL'"
                                              " where n_lbol = 3;");
    WriteIni();

    const ProcessResult failed = Run();
    // 75 is EX_TEMPFAIL of sysexits.h: part of the work was not done and another run may succeed.
    // A scheduler can tell it from 1, with which a run ended by an error leaves.
    EXPECT_EQ(failed.exitStatus, 75);
    EXPECT_EQ(failed.out, "");
    const std::regex line("DailyTransfer: test not copied: card 10, type code 101, day "
                          "[0-9-]{10}, indicator \"Лейкоциты\": [^\n]*NO_FAIL[^\n]*\n");
    EXPECT_TRUE(std::regex_match(failed.err, line)) << failed.err;
    // A test is copied whole or not at all. Were '135' left behind, the test would look like one
    // already copied, and the later run below could pass over the result that failed.
    for (const std::string& row : PatientResults(dbs.patient))
        EXPECT_NE(row.substr(0, 3), "10 ") << "a row of the failed test was left: " << row;

    // The laboratory's value is put right and the constraint stays in place. The later run must
    // now copy both results of test 1 and leave the rows of cards 20 and 40 as they are.
    ExecuteSql(dbs.lab, "update lab_issl_bol set result = '6,2' where n_lbol = 3;");
    const ProcessResult later = Run();
    EXPECT_EQ(later.exitStatus, 0) << later.err;
    EXPECT_EQ(later.err, "");
    const Rows rows = PatientResults(dbs.patient);
    // An assertion and not an expectation, because the next lines index the first two rows, which
    // would not exist in a shorter list.
    ASSERT_EQ(rows.size(), 4u) << "card 10's two results with a value, 20's one, 40's own";
    EXPECT_EQ(rows[0].substr(0, 9), "10 51 61 ");
    EXPECT_EQ(rows[1].substr(rows[1].size() - 5), "[6,2]");
}

// --- the command line ------------------------------------------------------------------

TEST_F(DailyTransferTest, HelpAndVersionReadNoSettingsAndTouchNoDatabase) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang the run.
    ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);
    for (const char* argument : {"--help", "-h"}) {
        const ProcessResult help = Run({}, {argument});
        // This has to come before the other checks and end the test: a run that hung on the FIFO
        // was stopped from outside, and its status and output say nothing about --help.
        ASSERT_FALSE(help.timedOut) << argument;
        EXPECT_EQ(help.exitStatus, 0) << argument;
        EXPECT_EQ(help.err, "") << argument;
        EXPECT_TRUE(help.out.starts_with("Usage: DailyTransfer")) << help.out;
        // The help names the Reg.INI this very copy would read, so the path is worked out from
        // where the program lies, without opening the file.
        EXPECT_NE(help.out.find(dir.File("Reg.INI")), std::string::npos) << help.out;
    }
    const ProcessResult version = Run({}, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The number itself is left open, so that a new release does not break the test; what is fixed
    // is one line with three numbers joined by dots.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("DailyTransfer \\(labtransfer\\) "
                                                         "[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u) << "nothing copied";
}

TEST_F(DailyTransferTest, AnUnknownArgumentIsRefusedWithStatus64AndNothingOpened) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    // An unknown option, a known option without its value and a bare word. The first element
    // spells out its type because the type of the braced list is deduced from it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-x"}, {"--state-directory"}, {"today"}}) {
        const ProcessResult refused = Run({}, arguments);
        // 64 is EX_USAGE of sysexits.h, for a wrong command line. The databases and settings are
        // in order here, so a run that ignored the argument would end with 0 and leave new rows,
        // which the last check would show.
        EXPECT_EQ(refused.exitStatus, 64) << arguments[0];
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(
            std::regex_match(refused.err, std::regex("DailyTransfer: [^\n]+; see 'DailyTransfer "
                                                     "--help'\n")))
            << refused.err;
        EXPECT_NE(refused.err.find(arguments[0]), std::string::npos) << refused.err;
    }
    EXPECT_EQ(PatientResults(dbs.patient).size(), 1u) << "nothing copied";
}

TEST_F(DailyTransferTest, ARefusedPeriodOrAWrongArgumentBesideHelpOpensNothing) {
    // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang the run, and
    // a client library that cannot be loaded would end it with status 1 instead of 64.
    ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);
    // The folder is handed to each run below as STATE_DIRECTORY. It exists and can be written, so
    // if it is still empty at the end, that is because the runs were refused and not because they
    // could not write.
    const std::string stateDirectory = dir.File("state");
    std::filesystem::create_directory(stateDirectory);
    // A file that cannot be written: root writes past a file's mode, not past sysfs's.
    std::string readOnly = "/sys/kernel/uevent_seqnum";
    if (::geteuid() != 0) {
        readOnly = dir.File("read-only.csv");
        testsupport::WriteFile(readOnly, "");
        ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    }
    // A link is never followed to wherever it leads, nor replaced.
    const std::string link = dir.File("linked.csv");
    // The link's target does not exist. A program that opened the link for writing would create
    // elsewhere.csv, and one that replaced the link would leave a regular file; both are looked
    // for after the loop.
    std::filesystem::create_symlink(dir.File("elsewhere.csv"), link);
    struct Case {
        std::vector<std::string> arguments;
        const char* named; ///< what the refusal line names
    };
    // The limit counts both ends: 2016-01-01 to 2026-01-08 is 3653 days of ten years with three
    // leap days, then seven more, a difference of 3660 and so 3661 days, one too many. --bogus
    // stands before and after --help because the order must not matter. Each second value is a
    // piece of text that shows which rule refused the line, since the status is 64 for all of
    // them.
    const Case cases[] = {
        {{"--from", "2026-02-30", "--to", "2026-03-01"}, "2026-02-30"},
        {{"--from", "2026-03-02", "--to", "2026-03-01"}, "is after --to"},
        {{"--from", "2016-01-01", "--to", "2026-01-08"}, "longer than 3660 days"},
        {{"--from", "2026-03-01"}, "--from needs --to"},
        {{"--match-patronymic"}, "--match-patronymic"},
        {{"--from", "2026-03-01", "--to", "2026-03-01", "--to", "2026-03-01"}, "--to given twice"},
        {{"--state-directory", stateDirectory, "--from", "2026-03-01", "--to", "2026-03-01"},
         "--state-directory"},
        {{"--help", "--bogus"}, "--bogus"},
        {{"--bogus", "--help"}, "--bogus"},
        {{"--report", dir.File("missing/report.csv")}, "its folder does not exist"},
        {{"--report", dir.File("Reg.INI")}, "is not a regular file"},
        {{"--report", readOnly}, "Permission denied"},
        {{"--dry-run", "--report", dir.Path()}, "is a folder"},
        {{"--report", link}, "is a symbolic link"},
        {{"--dry-run", "--card", "0"}, "--card needs a card number"},
        // Refused before the report's file is made.
        {{"--state-directory", "/nonexistent/x", "--report", dir.File("report.csv")},
         "--state-directory '/nonexistent/x': /nonexistent does not exist"},
        {{"--dry-run", "--state-directory", dir.File("Reg.INI")}, "Reg.INI is not a folder"},
    };
    for (const Case& c : cases) {
        // Started directly, because Run takes no time limit. Thirty seconds are ample for a
        // refusal and turn a run that waits on the FIFO into a failed test. The client library
        // named in the environment does not exist, so going on past the arguments would also show,
        // as status 1.
        const ProcessResult refused = testsupport::RunProcess(
            [&] {
                std::vector<std::string> argv{program};
                argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
                return argv;
            }(),
            {{"LABTRANSFER_FBCLIENT", "libnope.so"}, {"STATE_DIRECTORY", stateDirectory}},
            {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(30));
        ASSERT_FALSE(refused.timedOut) << c.named << ": Reg.INI was opened";
        EXPECT_EQ(refused.exitStatus, 64) << c.named << "\n" << refused.err;
        EXPECT_EQ(refused.out, "") << c.named;
        EXPECT_TRUE(std::regex_match(refused.err, std::regex("DailyTransfer: [^\n]+; see "
                                                             "'DailyTransfer --help'\n")))
            << refused.err;
        // The status alone cannot tell one refusal from another. Without this check a case could
        // pass because some other rule refused it first.
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
    }
    // What a refusal leaves behind is checked once, after all the cases, so that a single run that
    // wrote state, followed the link or made the report is enough to fail.
    EXPECT_TRUE(std::filesystem::is_empty(stateDirectory)) << "no state written";
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("report.csv")));
}

TEST_F(DailyTransferTest, AStateDirectoryGivenByHandThatCannotBeWrittenIsRefusedButForADryRun) {
    // Root writes past a folder's mode: as root the program runs as the user nobody.
    std::filesystem::permissions(dir.Path(), static_cast<std::filesystem::perms>(0755));
    // The temporary folder was opened to 0755 first because the user nobody has to pass through it
    // to reach both the program and this folder. The state folder then gets 0555: it can be
    // entered and listed, but nothing can be created in it.
    const std::string state = dir.File("state");
    std::filesystem::create_directory(state);
    std::filesystem::permissions(state, static_cast<std::filesystem::perms>(0555));
    std::vector<std::string> command = {program, "--state-directory", state};
    // setpriv changes user and group, drops the supplementary groups and then executes the
    // program, so the status seen is still the program's own. Without it, a test run as root would
    // find the folder writable whatever its mode.
    if (::geteuid() == 0)
        command.insert(command.begin(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    // A library that cannot be loaded marks how far a run got: 64 means the arguments were
    // refused, 1 means they were accepted and the program went on to the client. No Reg.INI or
    // database is needed for that.
    const testsupport::EnvironmentSettings noClient = {{"LABTRANSFER_FBCLIENT", "libnope.so"}};
    const ProcessResult refused =
        testsupport::RunProcess(command, noClient, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(refused.exitStatus, 64) << refused.err;
    EXPECT_EQ(refused.err, "DailyTransfer: --state-directory '" + state + "': " + state +
                               " cannot be written (Permission denied); see 'DailyTransfer "
                               "--help'\n");
    // The same command with one more argument. A dry run records no day, so a folder it cannot
    // write to is no reason to refuse it.
    command.push_back("--dry-run");
    const ProcessResult dry =
        testsupport::RunProcess(command, noClient, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(dry.exitStatus, 1) << "on to the client library, which it cannot load: " << dry.err;
    EXPECT_NE(dry.err.find("libnope.so"), std::string::npos) << dry.err;
    std::filesystem::permissions(state, static_cast<std::filesystem::perms>(0755));
}

TEST_F(DailyTransferTest, EveryNightlyRunLeavesItsMetricsForTheMonitoring) {
    // The time an alert watches is that of the last nightly run that copied every test: a
    // night with tests not copied (75) or an error (1) leaves it, and a period copied by hand
    // or a dry run writes no metrics at all.
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    ExecuteSql(dbs.lab, kTests);
    const std::string metrics = dir.File("labtransfer.prom");
    // WriteRegIni writes the settings anew, so each call starts from a file without MetricsFile
    // and appends one line, ended like a Windows line. Without a second argument the line names
    // the usual metrics file. Calling it again replaces the laboratory as well, which is how the
    // failing nights below are made.
    const auto withMetrics = [&](const std::string& lab, const std::string& file = {}) {
        WriteRegIni(dir.Path(), dbs.patient, lab);
        testsupport::WriteFile(dir.File("Reg.INI"),
                               testsupport::ReadFile(dir.File("Reg.INI")) +
                                   "MetricsFile=" + (file.empty() ? metrics : file) + "\r\n");
    };
    const auto sample = [&](const std::string& name) {
        const std::string text = testsupport::ReadFile(metrics);
        // The line break in front keeps the search from stopping at a comment line that mentions
        // the name, and the blank behind it from stopping at a longer name. For a line "X 0" whose
        // preceding break is at 10, the value starts at 10 + 1 + 2 = 13, and with the next break
        // at 14 its length is 14 - 10 - 1 - 2 = 1. Labels are part of the name to look for.
        const std::size_t at = text.find("\n" + name + " ");
        return at == std::string::npos
                   ? std::string("<none>")
                   : text.substr(at + name.size() + 2,
                                 text.find('\n', at + 1) - at - name.size() - 2);
    };
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();
    withMetrics(dbs.lab);
    const ProcessResult run = Run();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(sample("labtransfer_last_run_exit_status"), "0");
    // Seen are today's tests of cards 10, 20 and 40. Two rows are written for card 10 and one for
    // card 20, and the test of card 40 counts as present because kCards put its result there.
    EXPECT_EQ(sample("labtransfer_last_run_tests_seen"), "3");
    EXPECT_EQ(sample("labtransfer_last_run_rows_written"), "3");
    EXPECT_EQ(sample("labtransfer_last_run_tests{outcome=\"present\"}"), "1");
    const std::string completed = sample("labtransfer_last_completed_run_timestamp_seconds");
    EXPECT_NE(completed, "<none>");

    // A night whose new test of card 30 the patient database refuses.
    ExecuteSql(dbs.lab, "insert into issled values (6, 1, 30, current_date, 'Сидоров', 'Олег', "
                        "'Ильич'); insert into lab_issl_bol values (9, 6, 1, 1, 'FAIL');");
    const ProcessResult partial = Run();
    EXPECT_EQ(partial.exitStatus, 75) << partial.err;
    EXPECT_EQ(sample("labtransfer_last_run_exit_status"), "75");
    EXPECT_EQ(sample("labtransfer_last_run_tests_failed"), "1");
    // A run with a failed test still writes the file, as its new exit status shows, but carries
    // over the earlier time of completion. An alert on that time would otherwise fall silent
    // although a test is still waiting.
    EXPECT_EQ(sample("labtransfer_last_completed_run_timestamp_seconds"), completed);

    // The laboratory cannot be attached now. The status in the file has to change to 1 even so,
    // which means that a run ended by an error writes its metrics too and takes the time of
    // completion from the file already there.
    withMetrics(dir.File("no-such-lab.fdb"));
    const ProcessResult failed = Run();
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(sample("labtransfer_last_run_exit_status"), "1");
    EXPECT_EQ(sample("labtransfer_last_completed_run_timestamp_seconds"), completed);

    // Neither a period copied by hand nor a dry run touches the file: not when it completes,
    // not when an error ends it, and a metrics file that could not be written is no concern
    // of either.
    const std::string before = testsupport::ReadFile(metrics);
    withMetrics(dbs.lab);
    // The test of card 30 is still refused, so the period ends with 75. The dry run after it ends
    // with 0, because it writes no row and so does not meet the constraint. Both are runs that
    // would change the figures if they were recorded.
    EXPECT_EQ(Run({}, {"--from", today, "--to", today}).exitStatus, 75);
    EXPECT_EQ(Run({}, {"--dry-run"}).exitStatus, 0);
    withMetrics(dir.File("no-such-lab.fdb"));
    EXPECT_EQ(Run({}, {"--from", today, "--to", today}).exitStatus, 1);
    EXPECT_EQ(testsupport::ReadFile(metrics), before);
    withMetrics(dir.File("no-such-lab.fdb"));
    EXPECT_EQ(Run({}, {"--dry-run"}).exitStatus, 1);
    EXPECT_EQ(testsupport::ReadFile(metrics), before);
    // The folder of this metrics file does not exist. Since a dry run leaves metrics alone, it
    // must not even warn about the path, hence the empty standard error.
    withMetrics(dbs.lab, dir.File("no-such-folder/labtransfer.prom"));
    const ProcessResult dry = Run({}, {"--dry-run"});
    EXPECT_EQ(dry.exitStatus, 0);
    EXPECT_EQ(dry.err, "");
}

// --- hostile surroundings ----------------------------------------------------------------

TEST_F(DailyTransferTest, ASettingsFileThatIsNoFileReadsAsMissingAndTheHintSaysWhy) {
    struct Case {
        const char* what;
        // Makes the odd thing at the path given. An assertion inside such a function leaves the
        // function and not the test, so a failed mkfifo is recorded and the run below still takes
        // place.
        std::function<void(const std::string&)> make;
        const char* problem;
        std::string shown; ///< the file the hint names: where a link leads
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is a FIFO, not a regular file", dir.File("Reg.INI")},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "is a directory, not a regular file", dir.File("Reg.INI")},
        {"/dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "is a device, not a regular file", "/dev/zero"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case made, whatever its kind. For a link this removes the link
        // and not the thing it leads to, so /dev/zero is not touched.
        std::filesystem::remove_all(dir.File("Reg.INI"));
        c.make(dir.File("Reg.INI"));
        // The time limit is part of the check: opening a FIFO without a writer would block, and
        // /dev/zero has no end. The program has to look at the kind of file before it reads.
        const ProcessResult result = testsupport::RunProcess(
            {program}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(30));
        ASSERT_FALSE(result.timedOut) << c.what;
        ExpectReport(result, "EIBClientError", "Database name is missing\\.",
                     Quoted(c.shown) + ": DBPath is missing or empty \\(the file " + c.problem +
                         "\\)");
    }
}

TEST_F(DailyTransferTest, MessagesNameTheSettingsFileReadNotTheLinkBesideTheProgram) {
    // As the package has it: Reg.INI beside the program is a link into /etc. The file it leads
    // to is the one to edit, also when it is missing (the link then dangles).
    const std::string real = dir.File("etc/Reg.INI");
    std::filesystem::create_directories(dir.File("etc"));
    // The folder etc exists but the file in it does not yet, so the link dangles at first. The
    // message must still follow it and name the target.
    std::filesystem::create_symlink(real, dir.File("Reg.INI"));
    ExpectReport(Run(), "EIBClientError", "Database name is missing\\.",
                 Quoted(real) + ": DBPath is missing or empty \\(the file does not exist\\)");

    // Now the link leads to a file with one bad value. The database paths in it are right, so the
    // report can only come from ConnectTimeout, and its hint says that nothing was opened: a value
    // that cannot be read stops the run and is not replaced by the default.
    testsupport::WriteFile(real, "[options]\nDBPath=" + dbs.patient + "\nDBPath_lab=" + dbs.lab +
                                     "\nConnectTimeout=soon\n");
    ExpectReport(Run(), "EIBClientError",
                 Quoted(real) + ": ConnectTimeout must be a whole number of seconds above 0, "
                                "not \"soon\"\\.",
                 "mend that line of " + Quoted(real) +
                     ", or remove it to take the key's default; nothing was opened");

    const ProcessResult help = Run({}, {"--help"});
    // The help shows the file that is read and the link through which it is reached, so both paths
    // appear, in this order.
    EXPECT_NE(help.out.find("  here " + real + "\n  (read through the link " + dir.File("Reg.INI") +
                            ")\n"),
              std::string::npos)
        << help.out;
}

TEST_F(DailyTransferTest, AMisspelledKeyIsAWarningOfEveryRunAlsoOneThatCannotConnect) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    // The message names the path with its links resolved, and the temporary folder may itself be
    // reached through one. canonical needs a path that exists, so it is applied to the folder and
    // the file's name is added afterwards.
    const std::string ini = std::filesystem::canonical(dir.Path()).string() + "/Reg.INI";
    const std::string lines = "[options]\nDBPath=" + dbs.patient + "\nDBPath_lab=" + dbs.lab;
    const std::string warning =
        "DailyTransfer: " + ini +
        ": unknown key LookBackDay in [options] is ignored (the nearest known key is "
        "LookBackDays)\n";
    testsupport::WriteFile(ini, lines + "\nLookBackDay=1\n");
    const ProcessResult run = Run();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, warning);
    // Had the misspelled key been taken for LookBackDays=1, yesterday's test of card 30 would have
    // come as a fifth row.
    EXPECT_EQ(PatientResults(dbs.patient).size(), 4u) << "the server's day only, as without it";

    // "/gone" is appended to the laboratory's path, so it leads below a regular file and cannot be
    // attached. The warning must already be on standard error when the connection fails, or
    // whoever reads the error would not learn of the ignored key.
    testsupport::WriteFile(ini, lines + "/gone\nLookBackDay=1\n");
    const ProcessResult failed = Run();
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_TRUE(failed.err.starts_with(warning + "Exception EIBInterBaseError")) << failed.err;
}

TEST_F(DailyTransferTest, AnUnreadablePasswordFileGetsItsHint) {
    WriteIni();
    const ProcessResult result = Run({{"LABTRANSFER_PASSWORD_FILE", dir.File("no-such-password")}});
    // The message may hold no line break of its own, so its pattern excludes CR and LF around the
    // file's name. The user's name in the hint is left open because it depends on who runs the
    // tests.
    ExpectReport(result, "EIBClientError", "The password file [^\r\n]*no-such-password[^\r\n]*",
                 "the password file is read by [^\n]*, the user this run runs as: it must be a "
                 "regular file that user can read; unset LABTRANSFER_PASSWORD_FILE to use "
                 "ISC_PASSWORD instead");
}

TEST_F(DailyTransferTest, AServerThatNeverAnswersTheConnectIsNamedWithItsConnectTimeout) {
    // Listening, never accepting: the kernel completes the connection and no word follows.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname then reads it
    // back. A fixed port could already be in use on the machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // Firebird's notation is host/port, then a colon and the database path. The port is stored in
    // network byte order and has to be turned round before it is printed.
    const std::string server = "127.0.0.1/" + std::to_string(ntohs(address.sin_port));
    // A ServerTimeout smaller than ConnectTimeout must not end the connect first.
    testsupport::WriteFile(dir.File("Reg.INI"),
                           "[options]\nDBPath=" + server + ":/srv/patient.fdb\nDBPath_lab=" +
                               dbs.lab + "\nConnectTimeout=3\nServerTimeout=2\nLockTimeout=1\n");
    // The socket stays open until the run has ended. Closed earlier, the connection would be
    // refused at once, which is a different error from a server that stays silent.
    const ProcessResult result = Run();
    ::close(fd);
    // The report must give 3 s, the ConnectTimeout, although ServerTimeout is 2 and LockTimeout is
    // 1. The hint names the patient database, whose DBPath holds this address.
    ExpectReport(result, "EIBInterBaseError",
                 "no answer from " + Quoted(server) + " within 3 s \\(ConnectTimeout\\)\\.",
                 "the patient database could not be attached: DBPath=" + Quoted(server) +
                     ":/srv/patient\\.fdb in " + Quoted(dir.File("Reg.INI")));
}

TEST_F(DailyTransferTest, AClosedStandardErrorNeverEndsTheRun) {
    // DailyTransfer 2>&1 | head: the reader has gone before the first failed test's line.
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    ExecuteSql(dbs.lab, std::string(kTests) + "update lab_issl_bol set result = 'FAIL'"
                                              " where n_lbol = 3;");
    WriteIni();
    const ProcessResult result =
        testsupport::RunProcess({program}, {}, {"DISPLAY", "WAYLAND_DISPLAY"},
                                std::chrono::seconds(60), testsupport::StandardError::ReaderGone);
    ASSERT_FALSE(result.timedOut);
    ASSERT_LT(result.exitStatus, 128) << "ended by signal " << result.exitStatus - 128;
    EXPECT_EQ(result.exitStatus, 75);
    // Two rows and not one: card 20's test comes after the failure whose line could not be
    // written, or is at least not lost by it. Card 10's failed test leaves nothing, as when the
    // line can be read.
    const Rows rows = PatientResults(dbs.patient);
    EXPECT_EQ(rows.size(), 2u) << "card 20's result and 40's own: the rest of the day was copied";
}

// --- the journal ---------------------------------------------------------------------------

using testsupport::RunIntoJournal;

TEST_F(DailyTransferTest, InTheJournalEachLineCarriesItsPriorityAndARunLeavesASummary) {
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    ExecuteSql(dbs.lab, std::string(kTests) + "update lab_issl_bol set result = 'FAIL'"
                                              " where n_lbol = 3;");
    WriteIni();
    int exitStatus = -1;
    const std::string lines = RunIntoJournal(program, dir, {}, exitStatus);
    EXPECT_EQ(exitStatus, 75);
    // The number in angle brackets is the syslog priority that the journal takes from the start of
    // a line: 4 warning, 6 information, 3 error. The order counts too: the failed test first, then
    // the summary, then the line that explains the exit status. The one test already there is card
    // 40's.
    const std::regex expected("<4>DailyTransfer: test not copied: card 10, [^\n]*NO_FAIL[^\n]*\n"
                              "<6>DailyTransfer: run completed: days covered 1 "
                              "\\([0-9]{4}-[0-9]{2}-[0-9]{2}\\), tests seen [0-9]+, tests copied "
                              "[0-9]+, rows written [0-9]+, "
                              "tests failed [0-9]+, seconds [0-9]+\\.[0-9]; skipped: already "
                              "there 1\n"
                              "<3>DailyTransfer: 1 test was not copied; the next run tries "
                              "again \\(exit status 75\\)\n");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

// Names are the laboratory's text, control characters and all: every output keeps one line per
// test, and shows a name as it shows a message (line breaks joined by "; ", other control
// characters blanks).
TEST_F(DailyTransferTest, ControlCharactersInNamesKeepOneLineATestInEveryOutput) {
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    // The names are given a NUL, a line feed, a carriage return and a tab between them, so that
    // each way of showing a control character is met. The failing result belongs to indicator 3,
    // whose name is among those changed, because an indicator's name reaches the output through
    // the line of a failed test.
    ExecuteSql(dbs.lab, std::string(kTests) +
                            "update lab_issl_bol set result = 'FAIL' where n_lbol = 3;"
                            "update sp_lab_issled set name = 'Общий' || ascii_char(0) || "
                            "'анализ' || ascii_char(10) || 'крови' where n_lissl = 1;"
                            "update sp_lab_issled set name = 'Био' || ascii_char(13) || 'химия' "
                            "where n_lissl = 2;"
                            "update sp_priz_lab_issl set name = 'Лей' || ascii_char(10) || "
                            "ascii_char(9) || 'коциты' where n_prlab = 3;");
    WriteIni();
    int exitStatus = -1;
    const std::string journal =
        RunIntoJournal(program, dir, {"--report", dir.File("report.csv")}, exitStatus);
    EXPECT_EQ(exitStatus, 75);
    // The second run copies nothing new, but the refused test fails again and gives the one line
    // expected on standard error. This output has neither the summary nor the priorities, since it
    // does not go to the journal.
    const ProcessResult terminal = Run();
    EXPECT_EQ(terminal.exitStatus, 75);

    struct Output {
        const char* name;
        std::string text;
        std::size_t lines;
        const char* shown; ///< a name as the output shows it
    };
    // In the type's name the NUL becomes a blank and the line feed becomes "; ", which gives
    // "Общий анализ; крови". In the indicator's name a line feed is followed by a tab, so "; " is
    // followed by one more blank: two blanks before "коциты".
    const Output outputs[] = {
        // The header and the day's three tests.
        {"report", testsupport::ReadFile(dir.File("report.csv")), 4, "Общий анализ; крови"},
        {"standard error", terminal.err, 1, "\"Лей;  коциты\""},
        // The failed test, the summary and the line that says a test was not copied.
        {"journal", journal, 3, "<4>DailyTransfer: test not copied: "},
    };
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        EXPECT_EQ(
            static_cast<std::size_t>(std::count(output.text.begin(), output.text.end(), '\n')),
            output.lines)
            << output.text;
        for (std::size_t i = 0; i < output.text.size(); ++i) {
            // Converted to unsigned first: the bytes of Cyrillic letters in UTF-8 are 0x80 and
            // above, and as signed characters they would be negative and fail the test against
            // 0x20.
            const unsigned char c = static_cast<unsigned char>(output.text[i]);
            // A carriage return is accepted only as part of CR LF. Reading one position further is
            // defined also at the last byte, where a std::string gives a zero character.
            const bool lineEnd = c == '\n' || (c == '\r' && output.text[i + 1] == '\n');
            EXPECT_TRUE(c >= 0x20 || lineEnd) << "control byte " << int(c) << " at " << i;
        }
        EXPECT_NE(output.text.find(output.shown), std::string::npos) << output.text;
    }
    // A lone carriage return counts as a line break as well. The commas on both sides show that
    // the name fills its column by itself and needs no quotes.
    EXPECT_NE(testsupport::ReadFile(dir.File("report.csv")).find(",Био; химия,"),
              std::string::npos);
}

TEST_F(DailyTransferTest, InTheJournalTheReportAndItsHintAreErrors) {
    int exitStatus = -1;
    const std::string lines = RunIntoJournal(program, dir, {}, exitStatus);
    EXPECT_EQ(exitStatus, 1);
    // Each line of the report gets its own priority, since the journal stores lines and not
    // messages. The lines end in LF here, not in the CR LF that ExpectReport looks for outside the
    // journal.
    const std::regex expected("<3>Exception EIBClientError in module DailyTransfer at "
                              "[0-9A-F]{8}\\.\n<3>Database name is missing\\.\n"
                              "<3>DailyTransfer: hint: [^\n]*DBPath is missing or empty[^\n]*\n");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

TEST_F(DailyTransferTest, InTheJournalAPeriodRunWithTestsNotCopiedSaysToRunThePeriodAgain) {
    // No next run covers a period given by hand: the line says what to do instead.
    ExecuteSql(dbs.patient, std::string(kCards) + "alter table lab_issl_bol add constraint no_fail"
                                                  " check (result <> 'FAIL');");
    ExecuteSql(dbs.lab, std::string(kTests) + "update lab_issl_bol set result = 'FAIL'"
                                              " where n_lbol = 3;");
    WriteIni();
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();
    int exitStatus = -1;
    const std::string lines =
        RunIntoJournal(program, dir, {"--from", today, "--to", today}, exitStatus);
    EXPECT_EQ(exitStatus, 75);
    // Only the end is compared, as the lines before it are pinned by the nightly run's test. The
    // status is the same 75, but the advice differs from "the next run tries again".
    EXPECT_TRUE(lines.ends_with("<3>DailyTransfer: 1 test was not copied; run the same period "
                                "again once the cause is mended (exit status 75)\n"))
        << lines;
}

TEST_F(DailyTransferTest, ADisplayWithoutTheBoxModuleKeepsThePriorityAndTheHint) {
    // The headless package alone on a desktop: a display answers, but the program's copy has
    // no box module beside it, so the report goes to the journal as if there were no display.
    const std::string journal = dir.File("journal");
    // The file has to exist before stat, because its device and inode go into JOURNAL_STREAM. The
    // shell then opens it for appending, which keeps that inode.
    testsupport::WriteFile(journal, "");
    struct stat status {};
    ASSERT_EQ(stat(journal.c_str(), &status), 0);
    const ProcessResult result = testsupport::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" 2>>\"$J\"", program},
        {{"J", journal},
         {"JOURNAL_STREAM", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"DISPLAY", ":97"}},
        {"WAYLAND_DISPLAY"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string lines = testsupport::ReadFile(journal);
    const std::regex expected("<3>Exception EIBClientError in module DailyTransfer at "
                              "[0-9A-F]{8}\\.\n<3>Database name is missing\\.\n"
                              "<3>DailyTransfer: hint: [^\n]*DBPath is missing or empty[^\n]*\n");
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

TEST_F(DailyTransferTest, ADryRunWhoseReportIsLostFailsARunWhoseReportIsLostDoesNot) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    // The order matters: the dry runs come first and write no rows, so the last case still finds
    // the day's tests uncopied, and the rows counted after the loop are its work.
    const struct {
        const char* arguments;
        int exitStatus;
    } cases[] = {
        // The report is a dry run's only product.
        {"--dry-run", 1},
        {"--dry-run --report -", 1},
        // A run's product is in the patient database: its lost report is a warning.
        {"--report -", 0},
    };
    for (const auto& c : cases) {
        // /dev/full accepts an open and fails each write for lack of space. The command goes
        // through a shell for the redirection, so the program's path is quoted, while the
        // arguments are left bare to be split into words.
        const ProcessResult run = testsupport::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " +
                                                          testsupport::ShellQuoted(program) + " " +
                                                          c.arguments + " >/dev/full");
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find("DailyTransfer: report not written: standard output: No space "
                               "left on device (0 of 3 tests in it)\n"),
                  std::string::npos)
            << c.arguments << "\n"
            << run.err;
    }
    // Card 10's two results, card 20's one and card 40's own. They show that status 0 was earned:
    // the copy was finished although its report could not be written.
    EXPECT_EQ(PatientResults(dbs.patient).size(), 4u) << "the run copied all the same";
    // Nor has a comparison any other product: one whose report is lost is no answer.
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();
    const ProcessResult verify = testsupport::RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY " + testsupport::ShellQuoted(program) +
        " --verify --verbose --from " + today + " --to " + today + " >/dev/full");
    EXPECT_EQ(verify.exitStatus, 1) << verify.err;
    EXPECT_NE(verify.err.find("DailyTransfer: report not written: standard output: No space "
                              "left on device"),
              std::string::npos)
        << verify.err;
}

TEST_F(DailyTransferTest, OutsideTheJournalASuccessIsSilentUnlessVerbose) {
    ExecuteSql(dbs.patient, kCards);
    ExecuteSql(dbs.lab, kTests);
    WriteIni();
    int exitStatus = -1;
    // JOURNAL_STREAM inherited, but standard error is another file: as under cron.
    EXPECT_EQ(RunIntoJournal(program, dir, {}, exitStatus, false), "");
    EXPECT_EQ(exitStatus, 0);
    // The second run of the day finds its tests already copied and still gives a summary. It has
    // no priority in front, since it goes to a terminal or a file.
    const ProcessResult verbose = Run({}, {"--verbose"});
    EXPECT_EQ(verbose.exitStatus, 0);
    const std::string today =
        testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();
    EXPECT_TRUE(std::regex_match(verbose.err,
                                 std::regex("DailyTransfer: run completed: days covered 1 \\(" +
                                            today + "\\), tests seen [0-9]+, [^\n]*\n")))
        << verbose.err;
}

// --- missed nights -------------------------------------------------------------------------

/// Card 10 and one test a day from four days back to today, each with one result that names
/// its day; the laboratory's patronymic differs, which the daily rule does not compare.
class CatchUpTest : public DailyTransferTest {
protected:
    void SetUp() override {
        // The base comes first, as it creates the databases and the program copy that the lines
        // below use.
        DailyTransferTest::SetUp();
        ExecuteSql(dbs.patient, "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
        std::string tests;
        // One number serves as the key of both the test and its result, and the text gives the
        // distance in days: for back = 3, test 4 is dated three days ago and its result is 'D-3'.
        // The day a row came from can then be read from its text alone.
        for (int back = 0; back <= 4; ++back) {
            const std::string n = std::to_string(back + 1);
            tests += "insert into issled values (" + n + ", 1, 10, current_date - " +
                     std::to_string(back) + ", 'Иванов', 'Иван', 'Сергеевич');" +
                     "insert into lab_issl_bol values (" + n + ", " + n + ", 1, 1, 'D-" +
                     std::to_string(back) + "');";
        }
        ExecuteSql(dbs.lab, tests);
        WriteIni();
        std::filesystem::create_directory(state);
    }

    /// The server's day, `back` days before today, as YYYY-MM-DD.
    std::string Day(int back) const {
        // A negative number gives a day to come: Day(-5) asks for current_date - -5. The blank
        // before the number is needed there, because two hyphens in a row would start an SQL
        // comment.
        return testsupport::QueryRows(dbs.lab, "select current_date - " + std::to_string(back) +
                                                   " from rdb$database")[0][0]
            .value();
    }

    /// The results copied, by the day each names: "D-2 D-1 D-0".
    std::string CopiedDays() const {
        std::string days;
        // Sorted by day and then by text, so the string does not depend on the order in which the
        // rows were written. A result copied twice would appear twice.
        for (const auto& row : testsupport::QueryRows(
                 dbs.patient, "select result from lab_issl_bol order by date_issled, result"))
            days += (days.empty() ? "" : " ") + row[0].value();
        return days;
    }

    // Holds the last day covered, as one line. A run starts with the day after it.
    std::string StateFile() const { return state + "/last-completed-day"; }
    // Holds the days with a test that failed, one a line. It is kept apart from the last completed
    // day, so that this day can move on while a failed day is still tried again.
    std::string FailedDaysFile() const { return state + "/failed-days"; }
    void WriteState(const std::string& text) const { testsupport::WriteFile(StateFile(), text); }

    // The base class is built before this member, so dir is ready when its path is asked for. The
    // folder itself is made in SetUp.
    std::string state = dir.File("state");
};

TEST_F(CatchUpTest, ARunAfterTwoMissedNightsCopiesBothAndNothingTwice) {
    WriteState(Day(3) + "\n"); // the last completed run was three days ago
    // The recorded day counts as done, so the run covers two days back, yesterday and today. D-3
    // must stay away although the laboratory has it, and so must D-4.
    const ProcessResult run = Run({}, {"--state-directory", state});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CopiedDays(), "D-2 D-1 D-0") << "the day already covered is not covered again";
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n");

    // Staff delete a copied result of a covered day; the next run, from systemd's variable,
    // covers today only and neither brings it back nor copies anything twice.
    ExecuteSql(dbs.patient, "delete from lab_issl_bol where result = 'D-1';");
    // Given through the environment this time, as systemd does for a unit with a state directory.
    // The recorded day is today by now, and today is covered again, so a second start on the same
    // day still picks up new tests.
    const ProcessResult again = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(CopiedDays(), "D-2 D-0");
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n");
}

TEST_F(CatchUpTest, WithoutStateOnlyTheServersDayIsCoveredAsAlways) {
    const ProcessResult withoutDirectory = Run();
    EXPECT_EQ(withoutDirectory.exitStatus, 0) << withoutDirectory.err;
    EXPECT_EQ(CopiedDays(), "D-0");
    EXPECT_FALSE(std::filesystem::exists(StateFile()));

    // Emptied so that the next check sees what the second run copied and not what the first left.
    // With a state directory but no recorded day there is nothing to catch up from; the run covers
    // today and records it.
    ExecuteSql(dbs.patient, "delete from lab_issl_bol;");
    const ProcessResult firstRun = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(firstRun.exitStatus, 0) << firstRun.err;
    EXPECT_EQ(firstRun.err, "");
    EXPECT_EQ(CopiedDays(), "D-0") << "a first run covers today only";
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n");
}

TEST_F(CatchUpTest, AStateFileInTroubleNeverLosesANight) {
    // Without a CatchUpDays line in Reg.INI the window reaches 31 days back. The laboratory has
    // tests of the last five days only, so a run over the whole window shows as D-4 to D-0.
    const std::string window = "the whole CatchUpDays window (" + Day(31) + " to " + Day(0) + ")";
    const struct {
        std::string content; ///< "dir": a directory in the file's place
        std::string said;    ///< a piece of the warning; empty for none
        std::string copied;
    } cases[] = {
        {Day(2) + "\r\n", "", "D-1 D-0"}, // saved on Windows: read as it is meant
        {"yesterday\n", StateFile() + " does not hold a day (YYYY-MM-DD); " + window,
         "D-4 D-3 D-2 D-1 D-0"},
        {"2024-02-30\n", StateFile() + " does not hold a day (YYYY-MM-DD); " + window,
         "D-4 D-3 D-2 D-1 D-0"},
        {"dir", StateFile() + " is a directory, not a regular file; " + window,
         "D-4 D-3 D-2 D-1 D-0"},
        // A day after the server's: a clock that was ahead once; which nights were missed
        // since is not known, so the whole window is covered.
        {Day(-5) + "\n",
         "recorded for " + Day(-5) + ", after the server's current day " + Day(0) +
             " (a clock was ahead); " + window,
         "D-4 D-3 D-2 D-1 D-0"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty patient table and from no state, whatever the case before
        // left there, be it a file or a directory.
        ExecuteSql(dbs.patient, "delete from lab_issl_bol;");
        std::filesystem::remove_all(StateFile());
        if (c.content == "dir")
            std::filesystem::create_directory(StateFile());
        else
            WriteState(c.content);
        const ProcessResult run = Run({{"STATE_DIRECTORY", state}});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        if (c.said.empty())
            EXPECT_EQ(run.err, "") << c.content;
        else
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(CopiedDays(), c.copied) << c.content;
        if (c.content == "dir") {
            // It cannot be replaced either, and the warning says what the next run will do.
            EXPECT_NE(run.err.find("the day of this run could not be recorded ("),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("the next run covers the whole CatchUpDays window (31 days) "
                                   "again"),
                      std::string::npos)
                << run.err;
        } else {
            // Once the window has been covered, the bad content is replaced by today, so the
            // warning does not come back the next night.
            EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n") << c.content;
        }
    }
}

TEST_F(CatchUpTest, AFailedDaysFileInTroubleLosesNoFailedDay) {
    const std::string window = "the whole CatchUpDays window (" + Day(31) + " to " + Day(0) +
                               ") is covered, so that no test that failed is lost";
    // A day has ten characters; nine of them are what is left when the last digit was not written.
    const std::string truncated = Day(3).substr(0, 9);
    const struct {
        std::string content; ///< "fifo", "dir": that in the file's place
        std::string said;
        std::string copied;
        std::string after; ///< failed-days after the run; "dir": still a directory
    } cases[] = {
        // A bad line, a truncated last line: the days of the other lines are covered, and the
        // line stays for a person to mend, never rewritten away.
        {Day(2) + "\nyesterday\n",
         FailedDaysFile() + ": line 2 is not a day (YYYY-MM-DD); the days of its other lines "
                            "are covered, and those lines are kept in it",
         "D-2 D-0", "yesterday\n"},
        {Day(2) + "\n" + truncated, FailedDaysFile() + ": line 2 is not a day", "D-2 D-0",
         truncated + "\n"},
        // Nothing to read: the whole window is covered, and the file is written clean.
        {"yesterday\n",
         FailedDaysFile() + " holds no day (YYYY-MM-DD), only a line that is not one; " + window,
         "D-4 D-3 D-2 D-1 D-0", ""},
        {"fifo", FailedDaysFile() + " is a FIFO, not a regular file; " + window,
         "D-4 D-3 D-2 D-1 D-0", ""},
        // Nor can it be written: the run's day is not recorded either, so that the next run
        // covers these days again.
        {"dir", FailedDaysFile() + " is a directory, not a regular file; " + window,
         "D-4 D-3 D-2 D-1 D-0", "dir"},
    };
    for (const auto& c : cases) {
        ExecuteSql(dbs.patient, "delete from lab_issl_bol;");
        std::filesystem::remove_all(FailedDaysFile());
        // Yesterday is recorded as done, so by this file alone the run would cover today only. D-2
        // among the copied days can then come only from failed-days, and D-1 shows that the whole
        // window was taken.
        WriteState(Day(1) + "\n");
        if (c.content == "dir")
            std::filesystem::create_directory(FailedDaysFile());
        else if (c.content == "fifo")
            ASSERT_EQ(mkfifo(FailedDaysFile().c_str(), 0600), 0);
        else
            testsupport::WriteFile(FailedDaysFile(), c.content);
        const ProcessResult run = Run({{"STATE_DIRECTORY", state}});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // In the first case the run copies D-2, its good line, and D-0, but not D-1, which is
        // neither missed nor failed. The good line disappears once its day is copied, and the bad
        // one stays.
        EXPECT_EQ(CopiedDays(), c.copied) << c.content;
        if (c.after == "dir") {
            EXPECT_NE(run.err.find("the days of the tests that failed could not be recorded ("),
                      std::string::npos)
                << run.err;
            // The two files are tied together: the day may move on only once the failed days are
            // written down. As it stays at yesterday, the next run covers today's tests again.
            EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(1) + "\n")
                << "the day moved on past failed days that are not written down";
        } else {
            // A regular file is required before it is read, since in the FIFO's case reading the
            // path would block the test if the program had not replaced it.
            ASSERT_TRUE(std::filesystem::is_regular_file(FailedDaysFile())) << c.content;
            EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), c.after) << c.content;
            EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n") << c.content;
        }
    }
}

TEST_F(CatchUpTest, CatchUpDaysLimitsHowFarBackARunReaches) {
    testsupport::WriteFile(dir.File("Reg.INI"),
                           testsupport::ReadFile(dir.File("Reg.INI")) + "CatchUpDays=1\n");
    // Four days back would make the run start at Day(3). The limit of 1 cuts that to yesterday and
    // today, and the warning names Day(2) as the last day left out, so that someone can copy the
    // older days by hand.
    WriteState(Day(4) + "\n");
    const ProcessResult run = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(CopiedDays(), "D-1 D-0");
    EXPECT_NE(run.err.find("the days up to " + Day(2) +
                           " lie more than CatchUpDays=1 days back and are not copied"),
              std::string::npos)
        << run.err;
}

TEST_F(CatchUpTest, ARunEndedByAnErrorLeavesTheStateAsItWas) {
    WriteState(Day(3) + "\n");
    // A failed day is recorded too, so that the second part can show that an error leaves both
    // files alone, not just the last completed day.
    testsupport::WriteFile(FailedDaysFile(), Day(4) + "\n");
    WriteRegIni(dir.Path(), dbs.patient, dir.File("gone/lab.fdb"));
    const ProcessResult unreachable = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(unreachable.exitStatus, 1);
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(3) + "\n");
    EXPECT_EQ(CopiedDays(), "");

    // An error in the middle of the copy, after the state was read and days were covered.
    WriteIni();
    // The column of first names disappears from the patient's cards, so both databases attach and
    // the error comes from a statement of the copy itself. Firebird stores unquoted names in
    // capitals, which is why the message is searched for IMJA.
    ExecuteSql(dbs.patient, "alter table karta drop Imja;");
    const ProcessResult broken = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(broken.exitStatus, 1) << broken.err;
    EXPECT_NE(broken.err.find("IMJA"), std::string::npos) << broken.err;
    // Had the day moved on here, the nights that were not finished would not be covered by the
    // next run.
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(3) + "\n");
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), Day(4) + "\n");
}

TEST_F(CatchUpTest, AFailedTestIsTriedAgainByTheNextNightsUntilItIsCopied) {
    // The test of yesterday fails (the patient database refuses its result); the others copy.
    ExecuteSql(dbs.patient,
               "alter table lab_issl_bol add constraint no_d1 check (result <> 'D-1');");
    WriteState(Day(3) + "\n");
    const ProcessResult night = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(night.exitStatus, 75) << night.err;
    EXPECT_EQ(CopiedDays(), "D-2 D-0");
    // The last completed day becomes today although a test failed, and yesterday goes to the other
    // file. The next night then covers yesterday and today, and does not go through D-2 again.
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n");
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), Day(1) + "\n");

    // Still refused the next night: tried again, still recorded. Meanwhile staff delete a
    // copied result of a day without failures: that day is never covered again.
    ExecuteSql(dbs.patient, "delete from lab_issl_bol where result = 'D-2';");
    const ProcessResult stillRefused = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(stillRefused.exitStatus, 75) << stillRefused.err;
    // Yesterday is tried again because failed-days names it, and as its test is refused once more
    // the day stays in the file. It is there once, not added a second time.
    EXPECT_NE(stillRefused.err.find("day " + Day(1)), std::string::npos) << stillRefused.err;
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), Day(1) + "\n");

    // The column is mended: the next nightly run copies the test, and forgets the day.
    ExecuteSql(dbs.patient, "alter table lab_issl_bol drop constraint no_d1;");
    const ProcessResult mended = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(mended.exitStatus, 0) << mended.err;
    EXPECT_EQ(mended.err, "");
    // D-2, deleted above, does not come back: its day was neither failed nor missed.
    EXPECT_EQ(CopiedDays(), "D-1 D-0");
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), "");

    ExecuteSql(dbs.patient, "delete from lab_issl_bol where result = 'D-1';");
    const ProcessResult after = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(after.exitStatus, 0) << after.err;
    EXPECT_EQ(CopiedDays(), "D-0") << "a day whose tests are copied is not covered again";
}

TEST_F(CatchUpTest, AFailedDayOutOfReachIsNamedAndDropped) {
    testsupport::WriteFile(dir.File("Reg.INI"),
                           testsupport::ReadFile(dir.File("Reg.INI")) + "CatchUpDays=2\n");
    WriteState(Day(1) + "\n");
    // With a limit of 2, the day four back is out of reach and the day two back just within it.
    // The run covers the latter and today; yesterday is recorded as done and stays out.
    testsupport::WriteFile(FailedDaysFile(), Day(4) + "\n" + Day(2) + "\n");
    const ProcessResult run = Run({{"STATE_DIRECTORY", state}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(CopiedDays(), "D-2 D-0");
    EXPECT_NE(run.err.find("tests of " + Day(4) +
                           " failed in an earlier run and were not copied; that day now lies "
                           "more than CatchUpDays=2 days back"),
              std::string::npos)
        << run.err;
    // The day that was copied and the day that was given up both leave the file. The warning above
    // is therefore the last word on Day(4), and it names the day for that reason.
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), "");
}

// --- looking back ----------------------------------------------------------------------

/// Reg.INI with LookBackDays (and CopyLateResults when asked).
void LookBack(const testsupport::TempDir& dir, int days, bool lateResults = false) {
    const std::string ini = testsupport::ReadFile(dir.File("Reg.INI"));
    // Cuts off what an earlier call appended, so that the key is not given twice and an earlier
    // CopyLateResults goes as well. When the key is not there, find gives npos and substr keeps
    // the whole text. Anything written after the key is lost, so this has to be the last change to
    // the settings.
    const std::string base = ini.substr(0, ini.find("LookBackDays="));
    testsupport::WriteFile(dir.File("Reg.INI"), base + "LookBackDays=" + std::to_string(days) +
                                                    "\n" +
                                                    (lateResults ? "CopyLateResults=yes\n" : ""));
}

TEST_F(CatchUpTest, LookingBackCopiesResultsEnteredLateAndTestsDatedEarlier) {
    // Yesterday's test has no result yet at the night's run; today's is copied.
    ExecuteSql(dbs.lab, "update lab_issl_bol set result = null where result = 'D-1';"
                        "delete from issled where dat_issled = current_date - 2;");
    WriteState(Day(1) + "\n");
    ASSERT_EQ(Run({{"STATE_DIRECTORY", state}}).exitStatus, 0);
    EXPECT_EQ(CopiedDays(), "D-0");

    // Then its result is entered, and a test dated two days back is entered late.
    ExecuteSql(dbs.lab, "update lab_issl_bol set result = 'D-1' where n_issled = 2;"
                        "insert into issled values (3, 1, 10, current_date - 2, 'Иванов', 'Иван',"
                        " 'Сергеевич');");
    // The recorded day is today, so this run covers today alone, and neither of the two days
    // changed above is looked at.
    ASSERT_EQ(Run({{"STATE_DIRECTORY", state}}).exitStatus, 0);
    EXPECT_EQ(CopiedDays(), "D-0") << "without a look-back neither arrives";
    LookBack(dir, 1);
    ASSERT_EQ(Run({{"STATE_DIRECTORY", state}}).exitStatus, 0);
    // The look-back widens the run to yesterday although that day is recorded as done. The test
    // had no value the first time and left no row, so it now counts as not copied.
    EXPECT_EQ(CopiedDays(), "D-1 D-0") << "one day back: the late result";
    // Without a state directory too, and further back.
    LookBack(dir, 2);
    const ProcessResult run = Run({}, {"--verbose"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(CopiedDays(), "D-2 D-1 D-0");
    // Three days with one test each: D-1 and D-0 are already there, and D-2 is the one copied.
    // Looking back at days already covered therefore adds nothing to them.
    EXPECT_NE(run.err.find("days covered 3 (" + Day(2) + " to " + Day(0) +
                           "), tests seen 3, tests copied 1"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(0) + "\n");
}

/// The lines of a text, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits at LF and leaves a CR at the end of its line, so a line that ends in CR LF still
    // differs from one that ends in LF. The sort hides the order of lines but not a doubled one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(CatchUpTest, ADryRunCoversWhatTheNightWouldAndLeavesEverythingAsItWas) {
    const std::string reports = dir.File("reports");
    testsupport::WriteFile(dir.File("Reg.INI"), testsupport::ReadFile(dir.File("Reg.INI")) +
                                                    "ReportDirectory=" + reports + "\n");
    WriteState(Day(3) + "\n");
    testsupport::WriteFile(FailedDaysFile(), Day(4) + "\n");
    // Card 99 is not in the patient database, so the day also holds a test that cannot be copied.
    // That is not a failure: the status stays 0 and the report gives the outcome no-card.
    ExecuteSql(dbs.lab, "insert into issled values (9, 1, 99, current_date, 'Н', 'Н', 'Н');");
    // Taken after the last change made by the test and before the dry run, so that any difference
    // later is the dry run's doing. The laboratory is compared too.
    const std::string patientBefore = DatabaseSnapshot(dbs.patient);
    const std::string labBefore = DatabaseSnapshot(dbs.lab);

    const ProcessResult dry = Run({}, {"--dry-run", "--state-directory", state, "--verbose"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    // The failed day, the missed nights and today, each test with what a run would do (the
    // tests of one day come in no order).
    const std::string copied = ",10,101,Общий анализ крови,copied,1,0,,";
    EXPECT_EQ(SortedLines(dry.out),
              SortedLines("day,card,type code,type name,outcome,rows written,rows skipped,"
                          "skipped reasons,message\r\n" +
                          Day(4) + copied + "\r\n" + Day(2) + copied + "\r\n" + Day(1) + copied +
                          "\r\n" + Day(0) + copied + "\r\n" + Day(0) +
                          ",99,101,Общий анализ крови,no-card,0,0,,"
                          "\"no card with this number: check the number the laboratory "
                          "entered, or open the card; then copy the day again (--from DAY --to "
                          "DAY, or LookBackDays)\"\r\n"));
    // Four days: the failed one, Day(4), then the two missed nights and today. Day(3) is the
    // recorded day and is left out.
    EXPECT_NE(dry.err.find("DailyTransfer: dry run completed: days covered 4"), std::string::npos)
        << dry.err;
    EXPECT_NE(dry.err.find("rows that would be written 4"), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find("; skipped: no card 1\n"), std::string::npos) << dry.err;
    EXPECT_EQ(DatabaseSnapshot(dbs.patient), patientBefore);
    EXPECT_EQ(DatabaseSnapshot(dbs.lab), labBefore);
    EXPECT_EQ(testsupport::ReadFile(StateFile()), Day(3) + "\n");
    EXPECT_EQ(testsupport::ReadFile(FailedDaysFile()), Day(4) + "\n");
    EXPECT_FALSE(std::filesystem::exists(reports)) << "a dry run writes no report there";

    // The run itself writes what the dry run told, and its report says what it wrote.
    const std::string report = dir.File("report.csv");
    // The same state and databases as the dry run had, which is why the two reports can be
    // compared line by line. Only now do rows, state and the report directory change.
    const ProcessResult run = Run({}, {"--report", report, "--state-directory", state});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(SortedLines(testsupport::ReadFile(report)), SortedLines(dry.out));
    EXPECT_EQ(CopiedDays(), "D-4 D-2 D-1 D-0");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(reports))
        kept.push_back(entry.path().string());
    // The run makes the report directory itself and leaves one report there, besides the one asked
    // for with --report. The name is checked by its ending, as what stands before it is not fixed
    // here.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with("-DailyTransfer.csv")) << kept[0];
    EXPECT_EQ(SortedLines(testsupport::ReadFile(kept[0])), SortedLines(dry.out));
    struct stat status {};
    ASSERT_EQ(::stat(report.c_str(), &status), 0);
    // The owner may read and write, the group may read, and others get nothing, since the report
    // lists patients' card numbers.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(CatchUpTest, ACardIsExplainedWithTheTestsNoRunLists) {
    // Type 77 is not in the laboratory's dictionary, so test 9 can be given no type code and is
    // shown with 0 and an empty name. Test 10 has "И" where card 11 has the surname "Смирнов", so
    // its initials differ.
    ExecuteSql(dbs.lab, "insert into issled values (9, 77, 10, current_date, 'И', 'И', 'С');"
                        "insert into issled values (10, 1, 11, current_date, 'И', 'И', 'С');");
    ExecuteSql(dbs.patient, "insert into karta values (11, 'Смирнов', 'Иван', 'Петрович');");
    const ProcessResult dry = Run({}, {"--dry-run", "--card", "10"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    // The whole output is compared: card 10's two tests of today and nothing of card 11. Without a
    // state directory or a look-back, the older days do not appear either.
    EXPECT_EQ(dry.out, "day,card,type code,type name,outcome,rows written,rows skipped,"
                       "skipped reasons,message\r\n" +
                           Day(0) + ",10,101,Общий анализ крови,copied,1,0,,\r\n" + Day(0) +
                           ",10,0,,lab-type-unknown,0,0,,"
                           "the laboratory's type 77 is not in its own type dictionary\r\n");
    const ProcessResult other = Run({}, {"--dry-run", "--card", "11"});
    EXPECT_NE(other.out.find(",11,101,Общий анализ крови,initials,0,0,,initials differ: surname"),
              std::string::npos)
        << other.out;
    EXPECT_EQ(CopiedDays(), "") << "a dry run copies nothing";
}

TEST_F(CatchUpTest, LookingBackWithLateResultsBringsAResultAddedToACopiedTestOnce) {
    LookBack(dir, 1, true);
    ASSERT_EQ(Run().exitStatus, 0);
    EXPECT_EQ(CopiedDays(), "D-1 D-0");
    // Result 20 belongs to test 2, yesterday's, and to an indicator for which the test had no
    // result. The test's first result is already copied, so the run has to compare results and not
    // just find the test there.
    ExecuteSql(dbs.lab, "insert into lab_issl_bol values (20, 2, 1, 2, 'D-1 late');");
    // The first night brings the late result, and the second must find it and add nothing. "D-1
    // late" sorts after "D-1" because both have the same day and the text decides.
    for (int night = 0; night < 2; ++night) {
        const ProcessResult run = Run();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(CopiedDays(), "D-1 D-1 late D-0") << "night " << night;
    }
}

} // namespace
