// DailyTransfer --check over real embedded databases: a configuration a run can work with
// passes, and each broken set-up, one small change to the fixture, gets its FAIL line and
// exit status; whatever it finds, the check leaves both databases as they were.

#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace {

using testsupport::ExecuteSql;
using testsupport::ProcessResult;
using testsupport::QueryRows;

// Today's tests of types 101 and 102 with indicators the patient dictionaries hold; a result
// without a value whose indicator (299) the patient lacks, which a run never copies; and a
// test of type 103, which the patient lacks, forty days back, outside the default 31 days.
constexpr const char* kLabRows =
    "insert into issled values (1, 1, 10, current_date, 'Иванов', 'Иван', 'Петрович');"
    "insert into issled values (2, 2, 20, current_date - 3, 'Петрова', 'Мария', 'Ильинична');"
    "insert into issled values (3, 3, 10, current_date - 40, 'Иванов', 'Иван', 'Петрович');"
    "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
    "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');"
    "insert into lab_issl_bol values (3, 2, 2, 4, '5,5');"
    "insert into lab_issl_bol values (4, 1, 1, 9, null);"
    "insert into lab_issl_bol values (5, 3, 3, 1, '120');";
// The keys 10 and 20 and the names are those of the laboratory's issled rows, so both patients are
// known on both sides. No results are added here.
constexpr const char* kPatientRows =
    "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
    "insert into karta values (20, 'Петрова', 'Мария', 'Ильинична');";

// Builds a set-up that passes the check, which a test then breaks in one place. Its members are
// public because the case table's lambdas and the helpers Lab and Patient change them from outside
// the class.
class CheckTest : public ::testing::Test {
public:
    void SetUp() override {
        dbs = CreateTransferDatabases(dir);
        ExecuteSql(dbs.lab, kLabRows);
        ExecuteSql(dbs.patient, kPatientRows);
        // Written with the paths of the databases just made, so it has to come after them.
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
        program = dir.File("DailyTransfer");
        // The copy puts the program in the same folder as this test's Reg.INI, the settings file
        // that the check is expected to name as the one it read.
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
    }

    ProcessResult Check(std::vector<std::string> arguments = {"--check"}) {
        // The program goes first, as argv[0]. The list is taken by value, so the arguments held in
        // a case table stay as they are.
        arguments.insert(arguments.begin(), program);
        return testsupport::RunProcess(arguments, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    /// Every row of every table of both databases, and the generator that numbers results.
    std::string Contents() {
        std::ostringstream all;
        const auto dump = [&all](const std::string& database, const std::string& select) {
            // The query heads its rows, so the same rows under another table would not compare
            // equal. The queries sort by their first column because Firebird promises no order
            // without it, and two snapshots are compared as text.
            all << select << "\n";
            try {
                for (const testsupport::Row& row : QueryRows(database, select)) {
                    // A NULL gets a word of its own, so it differs from an empty value.
                    for (const auto& value : row)
                        all << (value ? *value : "<null>") << "|";
                    all << "\n";
                }
            } catch (const std::exception&) {
                // A failed query becomes text instead of ending the test, so a case that drops a
                // table still gives two snapshots that can be compared.
                all << "(no such table)\n"; // a case that dropped it
            }
        };
        for (const char* table : {"issled", "sp_lab_issled", "sp_priz_lab_issl", "lab_issl_bol"})
            dump(dbs.lab, std::string("select * from ") + table + " order by 1");
        for (const char* table : {"karta", "sp_lab_issled", "sp_priz_lab_issl", "lab_issl_bol"})
            dump(dbs.patient, std::string("select * from ") + table + " order by 1");
        // A step of 0 reads the generator without moving it. Generators stand outside
        // transactions, so even an insert that was rolled back would show here as a changed
        // number, though no row is left.
        dump(dbs.patient, "select gen_id(gen_lab_issl_bol, 0) from rdb$database");
        return all.str();
    }

    testsupport::TempDir dir;
    TransferDatabases dbs;
    std::string program;
};

/// Each line of the output is one item: a verdict, the item, ": ", what was found.
void ExpectOneItemALine(const std::string& out) {
    // The item's name starts with a small letter and holds no colon, so the first ": " ends it. At
    // least two blanks follow the verdict, as in "ok    settings: " and "FAIL  settings: ".
    static const std::regex line("(ok|warn|FAIL|skip) {2,}[a-z][^:\n]*: [^\n]+");
    std::istringstream lines(out);
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count)
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    // Without this, empty output would pass, since the loop would have nothing to test.
    EXPECT_GT(count, 0);
}

/// text as a regular expression matching only itself.
std::string Quoted(const std::string& text) {
    // Puts a backslash before each character that has a meaning in a pattern: "a.b" becomes
    // "a\.b". In the replacement "$&" stands for the character found, and the backslash before it
    // is taken literally.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Counts the lines that start with the verdict. The blank added to it keeps a longer word with the
// same beginning from counting.
int CountLines(const std::string& out, const std::string& verdict) {
    std::istringstream lines(out);
    int count = 0;
    for (std::string text; std::getline(lines, text);)
        count += text.starts_with(verdict + " ") ? 1 : 0;
    return count;
}

TEST_F(CheckTest, AConfigurationARunCanWorkWithPassesWithEveryItemOk) {
    // Taken before the check runs and compared at the end, to show that looking at the tables and
    // at the right to insert changes nothing.
    const std::string before = Contents();
    const ProcessResult result = Check();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    ExpectOneItemALine(result.out);
    // ExpectOneItemALine admits four verdicts; with three of them at zero, every line is "ok".
    EXPECT_EQ(CountLines(result.out, "FAIL") + CountLines(result.out, "warn") +
                  CountLines(result.out, "skip"),
              0)
        << result.out;
    // The counts follow from kLabRows within 31 days. Two types are in use, as the test of type
    // 103 lies 40 days back. Three indicators have a value: two in the first test and one in the
    // second, while the result without a value and the one of the old test do not count.
    for (const char* expected :
         {"ok    settings: ", "ok    client library: ", "ok    patient database: Firebird 3.",
          "ok    laboratory database: Firebird 3.", "ok    laboratory issled: n_issled, n_lissl",
          "ok    patient lab_issl_bol: n_isbol, nom", "SELECT allowed",
          "ok    patient lab_issl_bol insert: INSERT allowed; trigger LAB_ISSL_BOL_BI numbers "
          "n_isbol from generator GEN_LAB_ISSL_BOL",
          "ok    patient sp_lab_issled: the 2 type codes the laboratory used in the last 31 days",
          "ok    patient sp_priz_lab_issl: the 3 indicator codes",
          "ok    patient comparison: the reads that compare the record with the laboratory"})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    // canonical resolves links in the path, so this also holds where the temporary folder is
    // reached through one.
    EXPECT_NE(result.out.find(std::filesystem::canonical(dir.File("Reg.INI")).string()),
              std::string::npos)
        << "the settings file named is the one read";
    EXPECT_EQ(Contents(), before);
}

/// One broken set-up: what is changed, how the check is run, what it must say.
struct BrokenSetup {
    const char* name;
    // Runs after SetUp on the working set-up and may change databases or files.
    std::function<void(CheckTest&)> breakIt;
    std::vector<std::string> arguments;
    // 1 goes with at least one FAIL line; a set-up that gives nothing worse than a warning ends
    // with 0.
    int exitStatus;
    const char* line; ///< a regular expression for one whole line of the output
};

/// A case shows by its name in a failure report.
void PrintTo(const BrokenSetup& setup, std::ostream* out) {
    *out << setup.name;
}

// CheckTest is a plain fixture, so the parameter is mixed in here and the TEST_F tests can go on
// using CheckTest without one.
class BrokenSetupTest : public CheckTest, public ::testing::WithParamInterface<BrokenSetup> {};

TEST_P(BrokenSetupTest, IsNamedByItsLineAndExitStatusAndNothingIsWritten) {
    const BrokenSetup& setup = GetParam();
    setup.breakIt(*this);
    // Taken after the change, so a difference at the end can come from the check alone.
    const std::string before = Contents();
    const ProcessResult result = Check(setup.arguments);
    EXPECT_EQ(result.exitStatus, setup.exitStatus) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    ExpectOneItemALine(result.out);
    EXPECT_TRUE(
        std::regex_search(result.out, std::regex(std::string("(^|\n)") + setup.line + "\n")))
        << setup.line << "\n"
        << result.out;
    // Ties verdicts and status both ways: a stray FAIL in a case expected to pass is caught, and
    // so is a status 1 that no line explains.
    EXPECT_EQ(CountLines(result.out, "FAIL") > 0, setup.exitStatus == 1) << result.out;
    EXPECT_EQ(Contents(), before);
}

// Short forms for the table below; the fixture comes in as an argument because the lambdas there
// are not members of it.
void Lab(CheckTest& test, const std::string& sql) {
    ExecuteSql(test.dbs.lab, sql);
}
void Patient(CheckTest& test, const std::string& sql) {
    ExecuteSql(test.dbs.patient, sql);
}

// Dates are matched by shape, since the rows are dated from current_date. The pair with --days
// marks the edge of the period: the test of type 103 is 40 days old, counted with 41 and not with
// 40, so N days are today and the N-1 days before it. Where the patient database cannot be
// reached, the line looked for is the laboratory's "skip", while the status 1 calls for a FAIL
// line as well.
const BrokenSetup kBrokenSetups[] = {
    {"MissingPatientTypeCode",
     [](CheckTest& t) {
         // A test of type 103 from yesterday, inside the default period. Its one result uses an
         // indicator the patient database holds, so the type code is all that is missing, and the
         // count is 1 test.
         Lab(t, "insert into issled values (4, 3, 20, current_date - 1, 'Петрова', 'Мария', "
                "'Ильинична');"
                "insert into lab_issl_bol values (6, 4, 3, 1, '7');");
     },
     {"--check"},
     1,
     "FAIL  patient sp_lab_issled: type code 103 \"Коагулограмма\" is missing: 1 test of "
     "[0-9-]{10} in the laboratory: not copied, and a run does not say so; once the code is "
     "added [^\n]*DailyTransfer --from [0-9-]{10} --to [0-9-]{10} the earlier ones"},
    {"AMissingTypeWhoseNameBreaksLinesIsNamedOnOneLine",
     [](CheckTest& t) {
         // As above, but the name now holds a carriage return, a line feed and a zero byte. The
         // report must show the break as "; " and nothing for the zero byte, or one item would
         // spread over two lines.
         Lab(t, "insert into issled values (4, 3, 20, current_date - 1, 'Петрова', 'Мария', "
                "'Ильинична');"
                "insert into lab_issl_bol values (6, 4, 3, 1, '7');"
                "update sp_lab_issled set name = 'Коагуло' || ascii_char(13) || ascii_char(10) "
                "|| 'грамма' || ascii_char(0) where n_lissl = 3;");
     },
     {"--check"},
     1,
     "FAIL  patient sp_lab_issled: type code 103 \"Коагуло; грамма\" is missing: [^\n]*"},
    {"MissingPatientIndicatorCode",
     [](CheckTest& t) { Lab(t, "insert into lab_issl_bol values (6, 1, 1, 9, '3,1');"); },
     {"--check"},
     1,
     "FAIL  patient sp_priz_lab_issl: indicator code 299 \"Фибриноген\" is missing: 1 result "
     "of [0-9-]{10} in the laboratory: left out of the tests copied, without a word[^\n]*"
     "CopyLateResults=yes adds them"},
    {"ACodeOlderThanTheDaysLookedAtCountsWithMoreDays",
     [](CheckTest&) {},
     {"--check", "--days", "41"},
     1,
     "FAIL  patient sp_lab_issled: type code 103 \"Коагулограмма\" is missing: [^\n]*"},
    {"ACodeOneDayOlderThanTheDaysLookedAtIsNotCounted",
     [](CheckTest&) {},
     {"--check", "--days", "40"},
     0,
     "ok    patient sp_lab_issled: the 2 type codes the laboratory used in the last 40 days "
     "[^\n]*"},
    {"NullIndicatorKey",
     [](CheckTest& t) {
         // The table is made anew without constraints, so that a row can have a NULL key. Codes
         // 202 and 211 keep theirs, which leaves 201 as the one code to report.
         Patient(t, "drop table sp_priz_lab_issl;"
                    "create table sp_priz_lab_issl (n_prlab integer, cod integer, name "
                    "varchar(100));"
                    "insert into sp_priz_lab_issl values (null, 201, 'Гемоглобин');"
                    "insert into sp_priz_lab_issl values (62, 202, 'Эритроциты');"
                    "insert into sp_priz_lab_issl values (64, 211, 'Глюкоза');");
     },
     {"--check"},
     1,
     "FAIL  patient sp_priz_lab_issl: indicator code 201 \"Гемоглобин\" has a NULL n_prlab: "
     "[^\n]*once the row has its key[^\n]*"},
    {"CodeHeldTwiceIsAWarningOnly",
     [](CheckTest& t) {
         // Key 65 is new but code 201 is already there. A run can still work with that, so the
         // status stays 0.
         Patient(t, "insert into sp_priz_lab_issl values (65, 201, 'Гемоглобин (2)');");
     },
     {"--check"},
     0,
     "warn  patient sp_priz_lab_issl: indicator code 201 \"Гемоглобин\" is held by 2 rows: a "
     "run takes the first the server delivers, which may change \\(keep one\\)"},
    {"MissingColumn",
     [](CheckTest& t) { Patient(t, "alter table karta drop Otch;"); },
     {"--check"},
     1,
     "FAIL  patient karta: Otch is missing \\(a run reads these columns as the schema has "
     "them\\)"},
    {"WrongColumnType",
     [](CheckTest& t) { Lab(t, "alter table issled alter nom type varchar(12);"); },
     {"--check"},
     1,
     "FAIL  laboratory issled: nom is VARCHAR\\(12\\), not an integer type \\(SMALLINT, "
     "INTEGER, BIGINT\\) [^\n]*"},
    {"DateColumnAsText",
     [](CheckTest& t) { Patient(t, "alter table lab_issl_bol alter date_issled type char(10);"); },
     {"--check"},
     1,
     "FAIL  patient lab_issl_bol: date_issled is CHAR\\(10\\), not DATE [^\n]*"},
    {"MissingTable",
     [](CheckTest& t) { Patient(t, "drop table karta;"); },
     {"--check"},
     1,
     "FAIL  patient karta: no such table [^\n]*"},
    {"ResultKeyNumberedByNothing",
     [](CheckTest& t) { Patient(t, "drop trigger lab_issl_bol_bi;"); },
     {"--check"},
     1,
     "FAIL  patient lab_issl_bol insert: N_ISBOL is NOT NULL, and has no default and no "
     "trigger that sets it before an insert, so every insert fails [^\n]*"},
    {"UnreachableLaboratory",
     [](CheckTest& t) { WriteRegIni(t.dir.Path(), t.dbs.patient, t.dir.File("gone/lab.fdb")); },
     {"--check"},
     1,
     "FAIL  laboratory database: [^\n]*gone/lab\\.fdb[^\n]*DBPath_lab=[^\n]*check the name, "
     "that its server answers, and the user and password\\)"},
    {"UnreachablePatient",
     [](CheckTest& t) { WriteRegIni(t.dir.Path(), t.dir.File("gone/patient.fdb"), t.dbs.lab); },
     {"--check"},
     1,
     "skip  laboratory database: not tried: a run connects the patient database first and "
     "stops there"},
    {"BadOptionalKey",
     [](CheckTest& t) {
         // Replaces the Reg.INI from SetUp. Both database paths are kept, so the value that is no
         // number is the one thing wrong.
         testsupport::WriteFile(t.dir.File("Reg.INI"), "[options]\nDBPath=" + t.dbs.patient +
                                                           "\nDBPath_lab=" + t.dbs.lab +
                                                           "\nCatchUpDays=abc\n");
     },
     {"--check"},
     1,
     "FAIL  settings: [^\n]*Reg\\.INI: CatchUpDays must be a whole number from 0 to 3660, not "
     "\"abc\" \\(mend the key, or remove it for its default\\)"},
    {"MisspelledKeyIsAWarningNamingTheNearestKnownKey",
     [](CheckTest& t) {
         // The key lacks the last letter of CopyLateResults. An unknown key is ignored, so this
         // warns and the check still passes.
         testsupport::WriteFile(t.dir.File("Reg.INI"), "[options]\nDBPath=" + t.dbs.patient +
                                                           "\nDBPath_lab=" + t.dbs.lab +
                                                           "\nCopyLateResult=yes\n");
     },
     {"--check"},
     0,
     "warn  settings: [^\n]*Reg\\.INI: unknown key CopyLateResult in \\[options\\] is ignored "
     "\\(the nearest known key is CopyLateResults\\) \\(mend its name, or remove it\\)"},
    {"MissingSettingsFile",
     [](CheckTest& t) { std::filesystem::remove(t.dir.File("Reg.INI")); },
     {"--check"},
     1,
     "FAIL  settings: [^\n]*Reg\\.INI does not exist [^\n]*"},
    {"MissingLaboratoryKey",
     [](CheckTest& t) {
         // Leaves out the laboratory's path; the message must name the missing key along with the
         // file.
         testsupport::WriteFile(t.dir.File("Reg.INI"), "[options]\nDBPath=" + t.dbs.patient + "\n");
     },
     {"--check"},
     1,
     "FAIL  settings: [^\n]*Reg\\.INI: DBPath_lab is missing or empty [^\n]*"},
};

// The names become parts of test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Check, BrokenSetupTest, ::testing::ValuesIn(kBrokenSetups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, TheClientLibraryThatCannotBeLoadedIsNamed) {
    // Starts the program directly, as Check() offers no way to set an environment variable. The
    // name given is that of a library that does not exist.
    const ProcessResult result = testsupport::RunProcess(
        {program, "--check"}, {{"LABTRANSFER_FBCLIENT", "libfbclient-not-here.so.2"}},
        {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(result.exitStatus, 1);
    // The line break in front means that at least one other item is reported before this one.
    EXPECT_TRUE(std::regex_search(result.out,
                                  std::regex("\nFAIL  client library: InterBase library "
                                             "libfbclient-not-here\\.so\\.2 not found[^\n]*\n")))
        << result.out;
}

TEST_F(CheckTest, APasswordLongerThanAConnectionCarriesFailsNamingItsSource) {
    // A run would be refused it: the check that says a run can work must say so first.
    const std::string password(256, 'p');
    testsupport::WriteFile(dir.File("password"), password + "\n");
    // The same password comes once from a variable and once from a file. The message must say
    // which, and for the file it gives both the path and the variable that named it.
    const struct {
        testsupport::EnvironmentSettings set;
        std::string source;
    } cases[] = {
        {{{"ISC_PASSWORD", password}}, "ISC_PASSWORD"},
        {{{"LABTRANSFER_PASSWORD_FILE", dir.File("password")}},
         "the file " + dir.File("password") + " (LABTRANSFER_PASSWORD_FILE)"},
    };
    for (const auto& c : cases) {
        const ProcessResult result =
            testsupport::RunProcess({program, "--check"}, c.set,
                                    {"DISPLAY", "WAYLAND_DISPLAY", "ISC_PASSWORD",
                                     "LABTRANSFER_PASSWORD_FILE", "CREDENTIALS_DIRECTORY"});
        EXPECT_EQ(result.exitStatus, 1) << c.source;
        EXPECT_NE(result.out.find("\nFAIL  credentials: The password from " + c.source +
                                  " is longer than the 255 bytes a connection can carry\n"),
                  std::string::npos)
            << result.out;
        // The item must not be reported as good as well as bad.
        EXPECT_EQ(result.out.find("ok    credentials"), std::string::npos) << result.out;
        // The message gives the source and the limit; the password itself must not appear in the
        // output.
        EXPECT_EQ(result.out.find(password), std::string::npos);
    }
}

TEST_F(CheckTest, TheMetricsFileAndTheReportFolderAreLookedAtWithTheRunsRights) {
    // The check runs as a user whom the modes refuse what they refuse: root passes every
    // mode, so a check run as root becomes the user nobody. The client library it cannot load
    // ends it before the databases, which that user could not open either.
    namespace fs = std::filesystem;
    // Other users need to enter this folder to reach the program, the settings and the folders
    // below.
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755));
    // In terms of other users: "open" allows everything, "unlisted" lets them enter and write but
    // not list, "read-only" lets them enter and list but not write, and "locked" allows nothing.
    for (const auto& [name, mode] : {std::pair{"open", 0777}, std::pair{"unlisted", 0773},
                                     std::pair{"read-only", 0555}, std::pair{"locked", 0}}) {
        fs::create_directory(dir.File(name));
        // Set in a step of its own, because the mode of a newly made folder is cut down by the
        // umask.
        fs::permissions(dir.File(name), static_cast<fs::perms>(mode));
    }
    // Replacing a file by renaming another over it needs rights on its folder, not on the file, so
    // lab.prom need not exist in any of these cases. A missing report folder is judged by its
    // parent, and just one level may be missing: "open/reports" can be made, while
    // "missing/reports" cannot.
    const struct {
        const char* key;
        std::string value;
        // "@" stands for the test's folder and a slash, filled in below because the path is not
        // known until the test runs.
        const char* line; ///< a regular expression for one whole line
    } cases[] = {
        {"MetricsFile", dir.File("open/lab.prom"),
         "ok    metrics file: @open/lab\\.prom: user [^ ]+ may replace it, and every user may "
         "reach @open and list it"},
        {"MetricsFile", dir.File("unlisted/lab.prom"),
         "warn  metrics file: @unlisted/lab\\.prom: user [^ ]+ may replace it, but a collector "
         "running as another user cannot read it: @unlisted \\(mode 0773\\) lets no other user "
         "list it \\(unless [^\n]*\\)"},
        {"MetricsFile", dir.File("read-only/lab.prom"),
         "FAIL  metrics file: @read-only/lab\\.prom: user [^ ]+ cannot replace it: @read-only "
         "cannot be written \\(Permission denied\\) \\([^\n]*renames it over the old one\\)"},
        {"MetricsFile", dir.File("missing/lab.prom"),
         "FAIL  metrics file: @missing/lab\\.prom: user [^ ]+ cannot replace it: @missing does "
         "not exist [^\n]*"},
        {"ReportDirectory", dir.File("open/reports"),
         "ok    report folder: @open/reports does not exist yet: the first run makes it \\(mode "
         "0750\\), as user [^ ]+ may write in @open"},
        {"ReportDirectory", dir.File("open"),
         "ok    report folder: @open: user [^ ]+ may write its reports there and remove old ones"},
        {"ReportDirectory", dir.File("read-only/reports"),
         "FAIL  report folder: @read-only/reports does not exist, and user [^ ]+ cannot make it: "
         "@read-only cannot be written \\(Permission denied\\)"},
        {"ReportDirectory", dir.File("locked/reports"),
         "FAIL  report folder: @locked/reports: user [^ ]+ cannot keep its reports there: "
         "@locked cannot be entered \\(Permission denied\\)"},
        {"ReportDirectory", dir.File("missing/reports"),
         "FAIL  report folder: @missing/reports: user [^ ]+ cannot keep its reports there: "
         "@missing does not exist \\(a run makes only the last folder of the name\\)"},
        {"ReportDirectory", dir.File("unlisted"),
         "FAIL  report folder: @unlisted: user [^ ]+ cannot keep its reports there: @unlisted "
         "cannot be listed \\(Permission denied\\)"},
    };
    // The path goes into a regular expression, where a dot in it would otherwise match any
    // character.
    const std::string top = Quoted(dir.Path().string());
    std::vector<std::string> command = {program, "--check"};
    // --clear-groups drops the groups root belongs to as well, since one of them could still grant
    // what the modes deny to others.
    if (::geteuid() == 0)
        command.insert(command.begin(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    for (const auto& c : cases) {
        // Written anew for each case, so one key is tried at a time and none is left over from the
        // case before.
        testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + dbs.patient +
                                                        "\nDBPath_lab=" + dbs.lab + "\n" + c.key +
                                                        "=" + c.value + "\n");
        const ProcessResult result = testsupport::RunProcess(
            command, {{"LABTRANSFER_FBCLIENT", "libfbclient-not-here.so.2"}},
            {"DISPLAY", "WAYLAND_DISPLAY"});
        // Fills in the folder at each "@"; a message may name both the file and its folder.
        const std::string line = std::regex_replace(c.line, std::regex("@"), top + "/");
        EXPECT_TRUE(std::regex_search(result.out, std::regex("\n" + line + "\n")))
            << line << "\n"
            << result.out << result.err;
    }
    // Gives back the right to enter and list, without which a user other than root could not clear
    // away a folder with mode 0. The loop above uses EXPECT, so a failed case does not keep the
    // test from getting here.
    for (const char* name : {"open", "unlisted", "read-only", "locked"})
        fs::permissions(dir.File(name), static_cast<fs::perms>(0755));
}

TEST_F(CheckTest, ItsArgumentsAreRefusedWithStatus64BeforeAnythingIsRead) {
    // With no settings file, a program that looked at its settings first would report that and end
    // with 1, so a status of 64 shows that the arguments are judged earlier.
    std::filesystem::remove(dir.File("Reg.INI"));
    // 0 and 3661 lie just outside the allowed 1 to 3660, and "7x" shows that a number followed by
    // something else is not cut short to 7. The value is tried both as an argument of its own and
    // after "=". The other rows are a missing value, options that do not go together, and one
    // given twice.
    const struct {
        std::vector<std::string> arguments;
        const char* refusal;
    } cases[] = {
        {{"--days", "3"}, "--days needs --check"},
        {{"--check", "--days", "0"}, "--days needs a whole number of days from 1 to 3660, not '0'"},
        {{"--check", "--days=3661"}, "not '3661'"},
        {{"--check", "--days", "7x"}, "not '7x'"},
        {{"--check", "--days"}, "--days needs a number of days"},
        {{"--check", "--from", "2026-01-01", "--to", "2026-01-02"}, "does not go with --check"},
        {{"--check", "--state-directory", "/tmp"}, "--state-directory does not go with --check"},
        {{"--check", "--check"}, "--check given twice"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = Check(c.arguments);
        // 64 is EX_USAGE of sysexits.h, which sets a wrong call apart from the 1 of a check that
        // found something.
        EXPECT_EQ(result.exitStatus, 64) << c.arguments[0];
        // The refusal goes to standard error, so standard output holds check items or nothing.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
    }
}

} // namespace
