// DailyTransfer --check over the private server, as the test user who acts only through the
// role DOK: each right the transfer needs, taken away in turn, is named by its FAIL line with
// the grant that mends it (the role itself once, before the rights it holds), and the check
// leaves both databases as they were.

#include "fixture.h"
#include "private_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using testsupport::ExecuteSql;
using testsupport::ProcessResult;

/// One right taken away: the statements that take it (run as SYSDBA), those that give it
/// back, and the line the check must print.
struct MissingRight {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Only "lab" is compared for; another value selects the patient database.
    const char* database; ///< "patient" or "lab"
    const char* take;
    // Must undo exactly what take did, since the databases outlive the test and the next one
    // relies on the right.
    const char* giveBack;
    // Literal parentheses are escaped here, and the test adds the line boundaries itself.
    const char* line; ///< a regular expression for one whole line
};

/// A case shows by its name in a failure report.
void PrintTo(const MissingRight& right, std::ostream* out) {
    *out << right.name;
}

// Takes a parameter only so that MissingRightTest can derive from it; the TEST_F tests on this
// class have none and must not call GetParam.
class CheckServerTest : public ::testing::TestWithParam<MissingRight> {
protected:
    void SetUp() override {
        // The server's databases live across the suite: each test starts from the same rows.
        ExecuteSql(server.lab,
                   "delete from lab_issl_bol; delete from issled;"
                   "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                   "insert into sp_lab_issled values (1, 101, 'Общий анализ крови');"
                   "insert into sp_priz_lab_issl values (1, 201, 'Гемоглобин');"
                   "insert into issled values (1, 1, 10, current_date,"
                   " 'Иванов', 'Иван', 'Петрович');"
                   "insert into lab_issl_bol values (1, 1, 1, 1, '135');",
                   server.sysdba);
        // The same dictionary entries stand here under other first values than in the laboratory:
        // 51 against 1 for 101, and 61 against 1 for 201. lab_issl_bol is left empty, so a row
        // copied by the check would show in its count.
        ExecuteSql(server.patient,
                   "delete from lab_issl_bol; delete from karta;"
                   "delete from sp_priz_lab_issl; delete from sp_lab_issled;"
                   "insert into sp_lab_issled values (51, 101, 'Общий анализ крови');"
                   "insert into sp_priz_lab_issl values (61, 201, 'Гемоглобин');"
                   "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');",
                   server.sysdba);
        program = dir.File("DailyTransfer");
        std::filesystem::copy_file(DAILY_TRANSFER_PATH, program);
        testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + server.patient +
                                                        "\nDBPath_lab=" + server.lab + "\n");
    }

    // Needs SetUp to have set program and written Reg.INI. It returns after the process has ended,
    // so Contents read next shows the state the run left.
    ProcessResult Check() {
        return testsupport::RunProcess({program, "--check"}, server.UserEnvironment(),
                                       {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    /// What a check could change: the rows it reads and the generator of the result keys.
    std::vector<testsupport::Row> Contents() {
        // A step of 0 reads the generator without moving it. Generators stand outside
        // transactions, so even an insert that was rolled back would show here as a higher value.
        auto rows = testsupport::QueryRows(
            server.patient,
            "select (select count(*) from lab_issl_bol), (select count(*) from karta), "
            "gen_id(gen_lab_issl_bol, 0) from rdb$database",
            server.sysdba);
        const auto lab = testsupport::QueryRows(
            server.lab,
            "select (select count(*) from issled), (select count(*) from lab_issl_bol) "
            "from rdb$database",
            server.sysdba);
        // The patient row comes first, then the laboratory row. After SetUp they hold 0, 1 and the
        // generator's value, then 1 and 1, and tests compare the whole list at once.
        rows.insert(rows.end(), lab.begin(), lab.end());
        return rows;
    }

    const testserver::PrivateServer server;
    testsupport::TempDir dir;
    std::string program;
};

TEST_F(CheckServerTest, WithEveryRightTheUserActingInRoleDokPasses) {
    const auto before = Contents();
    const ProcessResult result = Check();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    const std::string who = ", user " + server.user.at("ISC_USER") + ", role DOK\n";
    // The database lines are looked up in two pieces, the start and the end, because the rest of
    // the version and the folder between them can differ from one machine to another.
    for (const std::string& expected :
         {std::string("ok    patient database: Firebird 3."),
          std::string("ok    laboratory database: Firebird 3."), std::string("patient.fdb)") + who,
          std::string("lab.fdb)") + who,
          std::string("ok    patient lab_issl_bol insert: INSERT allowed; trigger "
                      "LAB_ISSL_BOL_BI numbers n_isbol from generator GEN_LAB_ISSL_BOL\n"),
          std::string("ok    patient comparison: the reads that compare the record with the "
                      "laboratory (every run, and --verify) allowed\n")})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    EXPECT_EQ(Contents(), before);
}

TEST_F(CheckServerTest, WithoutTheRoleGrantedToTheUserTheCauseIsSaidOnceFirstForEachDatabase) {
    // Declared before the first revoke, so the role comes back in both databases even when the
    // second revoke throws or an ASSERT leaves the test early.
    const struct GiveBack {
        const testserver::PrivateServer& server;
        ~GiveBack() {
            for (const std::string& database : {server.patient, server.lab})
                ExecuteSql(database, "grant DOK to LABUSER;", server.sysdba);
        }
    } giveBack{server};
    for (const std::string& database : {server.patient, server.lab})
        ExecuteSql(database, "revoke DOK from LABUSER;", server.sysdba);
    const ProcessResult result = Check();
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    // The grants to DOK are all there: no line may ask for one of them.
    EXPECT_EQ(result.out.find("grant select"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nskip  patient comparison: the reads that compare the record with "
                              "the laboratory not judged without role DOK (see patient role "
                              "above)\n"),
              std::string::npos)
        << result.out;
    // The loop's step copies line into previous after the body has run, so at a FAIL line previous
    // is the line directly above it. Requiring the connection line there proves that the role is
    // reported before anything else about that database.
    std::vector<std::string> failed;
    std::istringstream lines(result.out);
    for (std::string line, previous; std::getline(lines, line); previous = line)
        if (line.starts_with("FAIL")) {
            failed.push_back(line);
            EXPECT_TRUE(previous.ends_with(", user LABUSER, role NONE")) << previous;
        }
    const std::string tables[] = {"karta, sp_lab_issled, sp_priz_lab_issl, lab_issl_bol",
                                  "issled, sp_lab_issled, sp_priz_lab_issl, lab_issl_bol"};
    // An ASSERT, because the loop below reads failed[0] and failed[1]. Exactly two also means that
    // no table adds a failure of its own to the missing role.
    ASSERT_EQ(failed.size(), 2u) << result.out;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failed[i], std::string("FAIL  ") + (i == 0 ? "patient" : "laboratory") +
                                 " role: DOK is not in effect: LABUSER is not granted it, so the "
                                 "server connected LABUSER in role NONE, and the user's own "
                                 "rights do not reach " +
                                 tables[i] + " (grant DOK to LABUSER)");
    // Without the role the columns and their types are still judged; only the SELECT right is left
    // open.
    EXPECT_NE(result.out.find("skip  patient karta: nom, fam, Imja, Otch present with usable "
                              "types; SELECT not judged without role DOK (see patient role "
                              "above)\n"),
              std::string::npos)
        << result.out;
}

// Derived so that the TearDown that needs a parameter runs for the parameterized tests alone.
class MissingRightTest : public CheckServerTest {
protected:
    // Runs after a failed check in the test body too, so one failure does not take the right away
    // from later tests.
    void TearDown() override {
        const MissingRight& right = GetParam();
        // Wrapped in std::string to compare the text; two plain char pointers would compare
        // addresses.
        ExecuteSql(right.database == std::string("lab") ? server.lab : server.patient,
                   right.giveBack, server.sysdba);
    }
};

TEST_P(MissingRightTest, IsNamedWithTheGrantThatMendsIt) {
    const MissingRight& right = GetParam();
    ExecuteSql(right.database == std::string("lab") ? server.lab : server.patient, right.take,
               server.sysdba);
    // Read after the right is taken, so the comparison at the end covers the check alone. Contents
    // reads as SYSDBA, whom the revoke from DOK does not affect.
    const auto before = Contents();
    const ProcessResult result = Check();
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    // The group before the pattern and the newline after it pin it to one whole line, so extra
    // text on either side fails the match.
    EXPECT_TRUE(
        std::regex_search(result.out, std::regex(std::string("(^|\n)") + right.line + "\n")))
        << right.line << "\n"
        << result.out;
    EXPECT_EQ(Contents(), before);
}

// Each entry takes one right and restores the same one. The generator's right is held by the
// trigger, not by DOK, so that entry revokes it from the trigger. The last entry expects a skip
// line, yet the exit status must still be 1, because the table's own line fails.
const MissingRight kMissingRights[] = {
    {"SelectOnALaboratoryTable", "lab", "revoke select on lab_issl_bol from role DOK;",
     "grant select on lab_issl_bol to role DOK;",
     "FAIL  laboratory lab_issl_bol: no SELECT right for LABUSER in role DOK \\(no permission "
     "for SELECT access to TABLE LAB_ISSL_BOL; grant select on lab_issl_bol to role DOK\\)"},
    {"SelectOnKarta", "patient", "revoke select on karta from role DOK;",
     "grant select on karta to role DOK;",
     "FAIL  patient karta: no SELECT right for LABUSER in role DOK \\(no permission for SELECT "
     "access to TABLE KARTA; grant select on karta to role DOK\\)"},
    {"InsertOnResults", "patient", "revoke insert on lab_issl_bol from role DOK;",
     "grant insert on lab_issl_bol to role DOK;",
     "FAIL  patient lab_issl_bol insert: no INSERT right for LABUSER in role DOK \\(no "
     "permission for INSERT access to TABLE LAB_ISSL_BOL; grant insert on lab_issl_bol to role "
     "DOK\\)"},
    {"UsageOnTheKeysGenerator", "patient",
     "revoke usage on generator gen_lab_issl_bol from trigger lab_issl_bol_bi;",
     "grant usage on generator gen_lab_issl_bol to trigger lab_issl_bol_bi;",
     "FAIL  patient lab_issl_bol insert: trigger LAB_ISSL_BOL_BI numbers n_isbol from generator "
     "GEN_LAB_ISSL_BOL, but no USAGE right on generator GEN_LAB_ISSL_BOL counts for it \\(no "
     "permission for USAGE access to GENERATOR GEN_LAB_ISSL_BOL; grant usage on generator "
     "GEN_LAB_ISSL_BOL to trigger LAB_ISSL_BOL_BI, or to role DOK\\)"},
    // The table's own line asks for the grant; the comparison, which reads it, waits for it.
    {"SelectForTheComparison", "patient", "revoke select on sp_priz_lab_issl from role DOK;",
     "grant select on sp_priz_lab_issl to role DOK;",
     "skip  patient comparison: not judged: a table it reads failed above"},
};

// The generator turns the name field into the suffix, as in
// Check/MissingRightTest.IsNamedWithTheGrantThatMendsIt/SelectOnKarta, which lets a filter pick
// out one right.
INSTANTIATE_TEST_SUITE_P(Check, MissingRightTest, ::testing::ValuesIn(kMissingRights),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
