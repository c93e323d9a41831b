#include "daily/check.h"

#include "daily/check_catalog.h"
#include "daily/dm.h"
#include "daily/hints.h"
#include "ibx/client.h"
#include "platform/ascii.h"
#include "platform/path_access.h"
#include "platform/profile.h"
#include "platform/win1251.h"
#include "transfer/analysis_report.h"
#include "transfer/credentials.h"
#include "transfer/iso_day.h"
#include "transfer/program_help.h"
#include "transfer/settings.h"
#include "transfer/statements.h"

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace {

// --- the lines ---------------------------------------------------------------------------

/// The lines found so far, and whether any of them failed.
class Report {
public:
    explicit Report(const CheckOutput& output) : output_(output) {}
    void Ok(const std::string& item, const std::string& text) {
        Line(CheckVerdict::Ok, item, text);
    }
    void Warn(const std::string& item, const std::string& text) {
        Line(CheckVerdict::Warning, item, text);
    }
    void Fail(const std::string& item, const std::string& text) {
        Line(CheckVerdict::Problem, item, text);
    }
    void Skip(const std::string& item, const std::string& text) {
        Line(CheckVerdict::Skipped, item, text);
    }
    void Line(CheckVerdict verdict, const std::string& item, const std::string& text) {
        failed_ = failed_ || verdict == CheckVerdict::Problem;
        output_(CheckLineText(verdict, item, text));
    }
    int Status() const noexcept { return failed_ ? 1 : 0; }

private:
    const CheckOutput& output_;
    bool failed_ = false;
};

/// A message of the server or the layer on one line, in UTF-8, without its final full stop.
std::string OneLine(std::string_view message) {
    std::string joined = OneLineText(platform::TextToUtf8(message));
    while (!joined.empty() && (joined.back() == '.' || joined.back() == ' '))
        joined.pop_back();
    return joined;
}

/// A name as a message shows it: WIN1251 from the server on one line, trailing blanks of a
/// CHAR gone.
std::string NameShown(const std::string& win1251) {
    std::string name = OneLineText(platform::Win1251ToUtf8(win1251));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return "\"" + name + "\"";
}

// --- what the transfer reads and writes ------------------------------------------------

/// How the transfer uses a column, and so which types serve.
enum class Use {
    Integer, ///< read as an integer and compared: SMALLINT, INTEGER, BIGINT, NUMERIC(n, 0)
    Date,    ///< carried as a day: DATE (a dialect 1 database's DATE is a TIMESTAMP)
    Text,    ///< read as text: CHAR or VARCHAR
    Key,     ///< joined, or read and written back as it is: an integer type or a text
};

struct ColumnNeed {
    const char* name; ///< as the statements write it
    Use use;
};

struct TableNeed {
    const char* name;
    std::vector<ColumnNeed> columns;
};

// The columns the statements name, table by table; the copy's insert also names its own.
const std::vector<TableNeed> kLaboratoryTables = {
    {"issled",
     {{"n_issled", Use::Key},
      {"n_lissl", Use::Key},
      {"nom", Use::Integer},
      {"dat_issled", Use::Date},
      {"fam", Use::Text},
      {"Imja", Use::Text},
      {"Otch", Use::Text}}},
    {"sp_lab_issled", {{"n_lissl", Use::Key}, {"cod", Use::Integer}}},
    {"sp_priz_lab_issl", {{"n_prlab", Use::Key}, {"cod", Use::Integer}, {"name", Use::Text}}},
    {"lab_issl_bol",
     {{"n_issled", Use::Key}, {"n_lissl", Use::Key}, {"n_prlab", Use::Key}, {"result", Use::Text}}},
};
const std::vector<TableNeed> kPatientTables = {
    {"karta",
     {{"nom", Use::Integer}, {"fam", Use::Text}, {"Imja", Use::Text}, {"Otch", Use::Text}}},
    {"sp_lab_issled", {{"n_lissl", Use::Key}, {"cod", Use::Integer}}},
    {"sp_priz_lab_issl", {{"n_prlab", Use::Key}, {"cod", Use::Integer}}},
    {"lab_issl_bol",
     {{"n_isbol", Use::Key},
      {"nom", Use::Integer},
      {"n_lissl", Use::Key},
      {"n_prlab", Use::Key},
      {"date_issled", Use::Date},
      {"result", Use::Text}}},
};

/// The columns a run's insert gives a value; every other column gets its default.
const std::set<std::string> kInsertedColumns = {"NOM", "N_LISSL", "N_PRLAB", "DATE_ISSLED",
                                                "RESULT"};

using namespace field_type;

std::string TypeName(const ColumnFound& column) {
    const auto sized = [](const char* name, int length) {
        return std::string(name) + "(" + std::to_string(length) + ")";
    };
    if (column.scale != 0 &&
        (column.type == kSmallint || column.type == kInteger || column.type == kBigint))
        return "NUMERIC with scale " + std::to_string(-column.scale);
    switch (column.type) {
    case kSmallint:
        return "SMALLINT";
    case kInteger:
        return "INTEGER";
    case kBigint:
        return "BIGINT";
    case kFloat:
        return "FLOAT";
    case kDouble:
        return "DOUBLE PRECISION";
    case kDate:
        return "DATE";
    case kTime:
        return "TIME";
    case kTimestamp:
        return "TIMESTAMP";
    case kBoolean:
        return "BOOLEAN";
    case kBlob:
        return "BLOB";
    case kChar:
        return sized("CHAR", column.characterLength);
    case kVarchar:
        return sized("VARCHAR", column.characterLength);
    default:
        return "type " + std::to_string(column.type);
    }
}

bool IsWholeNumber(const ColumnFound& column) {
    return (column.type == kSmallint || column.type == kInteger || column.type == kBigint) &&
           column.scale == 0;
}

bool IsText(const ColumnFound& column) {
    return column.type == kChar || column.type == kVarchar;
}

/// Whether the column's type serves the use; `dialect` is the database's own.
bool Serves(const ColumnFound& column, Use use, int dialect) {
    switch (use) {
    case Use::Integer:
        return IsWholeNumber(column);
    case Use::Date:
        return column.type == kDate || (dialect == 1 && column.type == kTimestamp);
    case Use::Text:
        return IsText(column);
    case Use::Key:
        return IsWholeNumber(column) || IsText(column);
    }
    return false;
}

const char* Wanted(Use use) {
    switch (use) {
    case Use::Integer:
        return "an integer type (SMALLINT, INTEGER, BIGINT)";
    case Use::Date:
        return "DATE";
    case Use::Text:
        return "CHAR or VARCHAR";
    case Use::Key:
        return "an integer type or CHAR/VARCHAR";
    }
    return "";
}

// --- one side: a database as the check judges it, read through its CatalogReader --------

struct Side {
    Side(const char* sideName, TIBDatabase& connection)
        : name(sideName), database(connection), reader(connection) {}

    /// "patient karta"
    std::string Item(const std::string& what) const { return std::string(name) + " " + what; }

    /// Whom a grant is for: the role the programs connect in, which the user must hold too
    /// when it is not in effect (said once on the role line when it is why rights fail).
    std::string Grantee() const {
        return role == "DOK" || withoutRole
                   ? std::string("role DOK")
                   : "role DOK, and grant DOK to " + user + " (the role is not in effect)";
    }

    const char* name;
    TIBDatabase& database;
    CatalogReader reader;
    std::string user, role;
    Catalog catalog;
    std::set<std::string> readable; ///< tables whose columns and SELECT right are as needed
    /// Role DOK is not in effect and the user's own rights do not serve: said once, on the
    /// role line, and not again beside each right.
    bool withoutRole = false;
};

// --- the steps ---------------------------------------------------------------------------

std::optional<FileSettings> CheckSettings(Report& report, const std::string& settingsFile) {
    const std::string shown = SettingsFileShown(settingsFile);
    if (const std::string problem = platform::ProfileFileProblem(settingsFile); !problem.empty()) {
        report.Fail("settings", shown + " " + problem +
                                    " (write it with DBPath= and DBPath_lab= in section "
                                    "[options])");
        return std::nullopt;
    }
    FileSettings settings;
    try {
        settings = ReadSettingsFile(settingsFile);
    } catch (const std::exception& error) {
        report.Fail("settings", OneLine(error.what()) + " (mend the key, or remove it for its "
                                                        "default)");
        return std::nullopt;
    }
    bool complete = true;
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"DBPath", &settings.DBPath},
          {"DBPath_lab", &settings.DBPath_lab}}) {
        if (!value->empty())
            continue;
        report.Fail("settings", shown + ": " + key + " is missing or empty (set " + key +
                                    "=host/port:path or a file in section [options])");
        complete = false;
    }
    if (!complete)
        return std::nullopt;
    report.Ok("settings",
              shown + ": DBPath=" + settings.DBPath + ", DBPath_lab=" + settings.DBPath_lab +
                  (settings.KeyWarnings.empty() ? "; every key valid" : "; every known key valid"));
    // A run warns of these too, but only in its own lines, which nobody may read.
    for (const std::string& warning : settings.KeyWarnings)
        report.Warn("settings", warning + " (mend its name, or remove it)");
    return settings;
}

// --- the files a run writes ---------------------------------------------------------------

/// The user the check runs as, whose rights a run of the same user has.
std::string UserShown() {
    return "user " + platform::RunningUserName();
}

/// MetricsFile: a run writes a new file beside it and renames it over the old one, so it
/// needs the right to write in the folder, not in the file; the collector, another user,
/// reaches the folder, lists it and reads the file.
void CheckMetricsFile(Report& report, const std::string& file) {
    const std::string item = "metrics file", user = UserShown();
    const std::string folder = platform::ParentFolder(file);
    if (const std::string problem = platform::FolderProblem(folder, platform::FolderUse::Write);
        !problem.empty()) {
        report.Fail(item, file + ": " + user + " cannot replace it: " + problem +
                              " (a run writes a new file in that folder and renames it over "
                              "the old one)");
        return;
    }
    if (struct stat status{}; ::lstat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        report.Fail(item, file + " is a folder, not a file");
        return;
    }
    if (const std::string closed = platform::ClosedToOthers(file, true); !closed.empty()) {
        report.Warn(item, file + ": " + user +
                              " may replace it, but a collector running as "
                              "another user cannot read it: " +
                              closed +
                              " (unless the collector runs as that folder's owner or in its "
                              "group, let other users in: chmod o+x, and o+rx on " +
                              folder + ")");
        return;
    }
    report.Ok(item, file + ": " + user + " may replace it, and every user may reach " + folder +
                        " and list it");
}

/// ReportDirectory: a run makes the folder when it is missing (its last name only), lists it
/// to remove the old reports, and makes a file in it.
void CheckReportFolder(Report& report, const std::string& folder) {
    const std::string item = "report folder", user = UserShown();
    if (struct stat status{}; ::stat(folder.c_str(), &status) != 0 && errno == ENOENT &&
                              platform::WayBlocked(folder).empty()) {
        const std::string parent = platform::ParentFolder(folder);
        if (const std::string problem = platform::FolderProblem(parent, platform::FolderUse::Write);
            !problem.empty())
            report.Fail(item,
                        folder + " does not exist, and " + user + " cannot make it: " + problem);
        else
            report.Ok(item, folder +
                                " does not exist yet: the first run makes it (mode 0750), "
                                "as " +
                                user + " may write in " + parent);
        return;
    }
    if (const std::string problem =
            platform::FolderProblem(folder, platform::FolderUse::WriteAndList);
        !problem.empty()) {
        struct stat status {};
        const bool noParent =
            ::stat(platform::ParentFolder(folder).c_str(), &status) != 0 && errno == ENOENT;
        report.Fail(item, folder + ": " + user + " cannot keep its reports there: " + problem +
                              (noParent ? " (a run makes only the last folder of the name)" : ""));
        return;
    }
    report.Ok(item, folder + ": " + user + " may write its reports there and remove old ones");
}

std::unique_ptr<TDM> CreateModule(Report& report) {
    try {
        auto dm = std::make_unique<TDM>();
        report.Ok("client library", ibx::ClientLibraryName() + " loaded");
        report.Ok("credentials",
                  "user " + dm->Settings.UserName +
                      (dm->Settings.PasswordGiven
                           ? (dm->Settings.PasswordEmpty ? ", the empty password of "
                                                         : ", the password from ") +
                                 dm->Settings.PasswordSource
                           : ", no password: " + NoPasswordReason(dm->Settings) +
                                 " (a server asks for one; a file opened without a server "
                                 "does not)"));
        return dm;
    } catch (const std::exception& error) {
        if (const std::string hint = ClientLibraryHint(error); !hint.empty())
            report.Fail("client library", OneLine(error.what()) + " (" + hint + ")");
        else
            report.Fail("credentials", OneLine(error.what()));
        return nullptr;
    }
}

bool Connect(Report& report, TDM& dm, const FileSettings& settings,
             const std::string& settingsFile) {
    try {
        dm.OpenConnections(settings);
        return true;
    } catch (const std::exception& error) {
        FailurePlace place;
        place.ModuleCreated = true;
        place.Stage = DailyStage::Connecting;
        place.PatientConnected = dm.IBDatabase1.Connected();
        place.Settings = &dm.Settings;
        place.SettingsFile = settingsFile;
        const std::string hint = FailureHintText(error, place);
        const std::string advice =
            (hint.empty() ? std::string() : hint + "; ") +
            "check the name, that its server answers, and the user and password";
        report.Fail(place.PatientConnected ? "laboratory database" : "patient database",
                    OneLine(error.what()) + " (" + advice + ")");
        if (!place.PatientConnected)
            report.Skip("laboratory database",
                        "not tried: a run connects the patient database first and stops there");
        return false;
    }
}

void CheckServer(Report& report, Side& side) {
    const ServerFound server = side.reader.ReadServer();
    side.user = server.user;
    side.role = server.role;
    // The role in effect, as the server took it: it drops a role the user is not granted
    // (SYSDBA and the owner need none). A missing right below says what to grant.
    report.Ok(side.Item("database"), "Firebird " + server.version + " (" +
                                         side.database.DatabaseName() + "), user " + side.user +
                                         ", role " + side.role);
}

/// What is wrong with the table's columns, one phrase each; empty when nothing is.
std::vector<std::string> ColumnProblems(const Side& side, const TableNeed& table) {
    std::vector<std::string> problems;
    const auto& columns = side.catalog.at(platform::AsciiUpper(table.name));
    for (const ColumnNeed& need : table.columns) {
        const auto found = columns.find(platform::AsciiUpper(need.name));
        if (found == columns.end())
            problems.push_back(std::string(need.name) + " is missing");
        else if (!Serves(found->second, need.use, side.database.DBSQLDialect()))
            problems.push_back(std::string(need.name) + " is " + TypeName(found->second) +
                               ", not " + Wanted(need.use));
    }
    return problems;
}

std::string ColumnList(const TableNeed& table) {
    std::string list;
    for (const ColumnNeed& column : table.columns)
        list += (list.empty() ? "" : ", ") + std::string(column.name);
    return list;
}

/// The server's message when it refuses the user the SELECT right on the table's columns;
/// nothing when it allows it. A select that finds no row is prepared and run, so no data is
/// read. Any other failure is raised.
std::optional<std::string> SelectRefusal(Side& side, const TableNeed& table) {
    const std::optional<std::string> refusal =
        side.reader.Refusal("select " + ColumnList(table) + " from " + table.name + " where 1 = 0");
    if (!refusal)
        return std::nullopt;
    return OneLine(*refusal);
}

/// When the server took another role than DOK (it drops DOK without a word for a user not
/// granted it, or where there is none), whether the user's own rights serve: each table of
/// the side is selected from. When one is refused, one line says why, before the tables'
/// lines, which then do not repeat it with a grant to DOK that DOK may well hold.
void CheckRole(Report& report, Side& side, const std::vector<TableNeed>& tables) {
    if (side.role == "DOK")
        return;
    std::string refused;
    for (const TableNeed& table : tables) {
        if (side.catalog.count(platform::AsciiUpper(table.name)) == 0 ||
            !ColumnProblems(side, table).empty())
            continue; // its own line says what is wrong
        if (SelectRefusal(side, table))
            refused += (refused.empty() ? "" : ", ") + std::string(table.name);
    }
    if (refused.empty())
        return;
    side.withoutRole = true;
    const bool roleExists = side.reader.HasRoleDok();
    report.Fail(side.Item("role"),
                "DOK is not in effect: " +
                    (roleExists ? side.user + " is not granted it, so the server connected " +
                                      side.user + " in role " + side.role
                                : std::string("there is no role DOK in this database")) +
                    ", and the user's own rights do not reach " + refused + " (" +
                    (roleExists ? "" : "create role DOK with the rights a run needs, then ") +
                    "grant DOK to " + side.user + ")");
}

/// The columns, then the SELECT right: a select of the columns that finds no row, prepared
/// and run, so that the server itself says whether the user may read them. It reads no data.
void CheckTable(Report& report, Side& side, const TableNeed& table) {
    const std::string item = side.Item(table.name);
    if (side.catalog.find(platform::AsciiUpper(table.name)) == side.catalog.end()) {
        report.Fail(item, "no such table (a run reads it; create it as the schema has it, with " +
                              ColumnList(table) + ")");
        return;
    }
    if (const auto problems = ColumnProblems(side, table); !problems.empty()) {
        std::string text;
        for (const std::string& problem : problems)
            text += (text.empty() ? "" : "; ") + problem;
        report.Fail(item, text + " (a run reads these columns as the schema has them)");
        return;
    }
    if (const std::optional<std::string> refusal = SelectRefusal(side, table)) {
        if (side.withoutRole) {
            report.Skip(item, ColumnList(table) +
                                  " present with usable types; SELECT not judged without role "
                                  "DOK (see " +
                                  side.Item("role") + " above)");
            return;
        }
        report.Fail(item, "no SELECT right for " + side.user + " in role " + side.role + " (" +
                              *refusal + "; grant select on " + table.name + " to " +
                              side.Grantee() + ")");
        return;
    }
    side.readable.insert(table.name);
    report.Ok(item, ColumnList(table) + " present with usable types; SELECT allowed");
}

/// How the columns the insert leaves out get a value: n_isbol from a default, an identity or a
/// trigger (with its generators). Adds the phrases that fail to `problems`.
std::string KeyOfInsertedRows(Side& side, const std::vector<std::string>& triggers,
                              std::vector<std::string>& problems) {
    std::string numbered;
    for (const auto& [name, column] : side.catalog.at("LAB_ISSL_BOL")) {
        if (kInsertedColumns.count(name) != 0 || !column.notNull || column.hasDefault)
            continue;
        if (triggers.empty()) {
            problems.push_back(name + " is NOT NULL, and has no default and no trigger that "
                                      "sets it before an insert, so every insert fails (give "
                                      "it a before-insert trigger that takes it from a "
                                      "generator)");
            continue;
        }
        if (name != "N_ISBOL")
            problems.push_back(name + " is NOT NULL without a default: trigger " +
                               triggers.front() + " must set it");
    }
    if (triggers.empty())
        return "n_isbol gets its default, or NULL";
    numbered = "trigger " + triggers.front() + " numbers n_isbol";
    const std::vector<std::string> generators = side.reader.GeneratorsOf(triggers.front());
    for (std::size_t i = 0; i < generators.size(); ++i)
        numbered += (i == 0 ? " from generator " : ", ") + generators[i];
    if (generators.empty())
        numbered += " (from no generator)";
    return numbered;
}

/// The INSERT right on the patient lab_issl_bol, and what the key of a new row needs.
///
/// Firebird 3 checks the rights a statement needs, and those of the triggers it fires (the
/// generator a before-insert trigger takes n_isbol from needs USAGE, granted to the trigger
/// or to the user), when the statement is prepared: preparing the run's own insert proves
/// them. The check also runs an insert that takes its rows from a select finding none, in the
/// read-only transaction, so that a server which checks at execution answers too; no row is
/// written, so no trigger fires and no generator moves.
void CheckInsert(Report& report, Side& side) {
    const std::string item = side.Item("lab_issl_bol insert");
    if (side.readable.count("lab_issl_bol") == 0) {
        report.Skip(item, "the table's columns or SELECT right failed above");
        return;
    }
    const std::vector<std::string> triggers = side.reader.BeforeInsertTriggers();
    std::vector<std::string> problems;
    const std::string key = KeyOfInsertedRows(side, triggers, problems);
    if (const std::optional<std::string> refusal = side.reader.InsertRefusal()) {
        const std::string message = OneLine(*refusal);
        static const std::regex generator("GENERATOR ([A-Za-z0-9_$]+)");
        std::smatch found;
        if (std::regex_search(message, found, generator))
            problems.push_back(key + ", but no USAGE right on generator " + found[1].str() +
                               " counts for it (" + message + "; grant usage on generator " +
                               found[1].str() + " to trigger " +
                               (triggers.empty() ? std::string("...") : triggers.front()) +
                               ", or to " + side.Grantee() + ")");
        else
            problems.push_back("no INSERT right for " + side.user + " in role " + side.role + " (" +
                               message + "; grant insert on lab_issl_bol to " + side.Grantee() +
                               ")");
    }
    if (problems.empty()) {
        report.Ok(item, "INSERT allowed; " + key);
        return;
    }
    for (const std::string& problem : problems)
        report.Fail(item, problem);
}

/// Whether the rights in effect allow the reads that compare the record with the laboratory
/// (every run, and --verify), asked of the server by running them so that they find nothing.
/// The laboratory's side reads with the copy's own statements.
void CheckComparison(Report& report, Side& patient) {
    const std::string item = patient.Item("comparison");
    // A table it reads that failed above has said what to grant already; without role DOK
    // the tables' lines wait for the role, and so does this one.
    for (const char* table : {"lab_issl_bol", "sp_lab_issled", "sp_priz_lab_issl"})
        if (patient.readable.count(table) == 0) {
            report.Skip(item, patient.withoutRole
                                  ? "the reads that compare the record with the laboratory not "
                                    "judged without role DOK (see " +
                                        patient.Item("role") + " above)"
                                  : std::string("not judged: a table it reads failed above"));
            return;
        }
    if (const std::optional<std::string> refusal = patient.reader.ComparisonRefusal()) {
        report.Fail(item, "the comparison of the record with the laboratory is refused for " +
                              patient.user + " in role " + patient.role + " (" + OneLine(*refusal) +
                              "; grant select on lab_issl_bol, sp_lab_issled and "
                              "sp_priz_lab_issl to " +
                              patient.Grantee() + ")");
        return;
    }
    report.Ok(item, "the reads that compare the record with the laboratory (every run, and "
                    "--verify) allowed");
}

// --- the dictionaries ---------------------------------------------------------------------

/// What one dictionary is, for the lines about it.
struct Dictionary {
    const char* table;   ///< the patient dictionary
    const char* key;     ///< its key column
    const char* kind;    ///< "type code"
    const char* counted; ///< "tests"
    bool types;          ///< a missing type skips whole tests; a missing indicator, rows
};

std::string Period(const CodeUsed& code) {
    return IsoDay(code.firstDay) == IsoDay(code.lastDay)
               ? "of " + IsoDay(code.firstDay)
               : "of " + IsoDay(code.firstDay) + " to " + IsoDay(code.lastDay);
}

/// "1 test", "2 tests"
std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// What a missing code (or one whose key is NULL) means for the results, and what to do.
std::string WhatItMeans(const Dictionary& dictionary, const CodeUsed& code, bool missing) {
    const std::string mend = missing ? std::string("once the code is added to the patient ") +
                                           dictionary.table + " (with the patient database's key)"
                                     : std::string("once the row has its key");
    if (dictionary.types)
        return Counted(code.count, "test", "tests") + " " + Period(code) +
               " in the laboratory: not copied, and a run does not say so; " + mend +
               ", the next run copies the tests of its own days, and DailyTransfer --from " +
               IsoDay(code.firstDay) + " --to " + IsoDay(code.lastDay) + " the earlier ones";
    return Counted(code.count, "result", "results") + " " + Period(code) +
           " in the laboratory: left out of the tests copied, without a word, and a test "
           "once copied is not completed later; " +
           mend + ", a run over those days with CopyLateResults=yes adds them";
}

void CheckDictionary(Report& report, Side& laboratory, Side& patient, const Dictionary& dictionary,
                     const char* usedText, const char* heldText, int days) {
    const std::string item = patient.Item(dictionary.table);
    const std::vector<CodeUsed> used = laboratory.reader.CodesUsed(usedText, days);
    const std::map<long long, CodeHeld> held = patient.reader.CodesHeld(heldText);
    bool clean = true;
    for (const CodeUsed& code : used) {
        const std::string what = std::string(dictionary.kind) + " " + std::to_string(code.code) +
                                 " " + NameShown(code.name);
        const auto found = held.find(code.code);
        if (found == held.end()) {
            report.Fail(item, what + " is missing: " + WhatItMeans(dictionary, code, true));
        } else if (found->second.nullKeys == found->second.rows) {
            report.Fail(item, what + " has a NULL " + dictionary.key + ": " +
                                  WhatItMeans(dictionary, code, false));
        } else if (found->second.nullKeys > 0) {
            report.Fail(item, what + " is held by " + std::to_string(found->second.rows) +
                                  " rows, " + std::to_string(found->second.nullKeys) +
                                  " of them with a NULL " + dictionary.key +
                                  ": a run takes the first row the server delivers, and with a "
                                  "NULL key copies nothing of it (keep one row with its key)");
        } else if (found->second.rows > 1) {
            report.Warn(item, what + " is held by " + std::to_string(found->second.rows) +
                                  " rows: a run takes the first the server delivers, which "
                                  "may change (keep one)");
        } else {
            continue;
        }
        clean = false;
    }
    if (!clean)
        return;
    report.Ok(item, used.empty() ? std::string("the laboratory used no ") + dictionary.kind +
                                       " in the last " + std::to_string(days) + " days"
                                 : "the " + std::to_string(used.size()) + " " + dictionary.kind +
                                       "s the laboratory used in the last " + std::to_string(days) +
                                       " days are there, each once with a key");
}

void CheckDictionaries(Report& report, Side& laboratory, Side& patient, int days) {
    const Dictionary types{"sp_lab_issled", "n_lissl", "type code", "tests", true};
    const Dictionary indicators{"sp_priz_lab_issl", "n_prlab", "indicator code", "results", false};
    const bool typeNamed = laboratory.catalog["SP_LAB_ISSLED"].count("NAME") != 0;
    for (const auto& [dictionary, tables] :
         {std::pair<const Dictionary*, std::vector<const char*>>{&types,
                                                                 {"issled", "sp_lab_issled"}},
          {&indicators, {"issled", "lab_issl_bol", "sp_priz_lab_issl"}}}) {
        bool ready = patient.readable.count(dictionary->table) != 0;
        for (const char* table : tables)
            ready = ready && laboratory.readable.count(table) != 0;
        if (!ready) {
            report.Skip(patient.Item(dictionary->table),
                        "codes not compared: a table they need failed above");
            continue;
        }
        // The type codes of the tests of those days (a test's results are looked up by it),
        // and the indicator codes of their results with a value: what a run over them would
        // translate. Codes not above 0 are skipped by a run anyway.
        const char* usedText = !dictionary->types ? transfer_sql::kIndicatorCodesUsed
                               : typeNamed        ? transfer_sql::kTypeCodesUsed
                                                  : transfer_sql::kTypeCodesUsedUnnamed;
        const char* heldText =
            dictionary->types ? transfer_sql::kTypeCodesHeld : transfer_sql::kIndicatorCodesHeld;
        CheckDictionary(report, laboratory, patient, *dictionary, usedText, heldText, days);
    }
}

/// Runs `step`; a failure that it does not answer itself becomes a FAIL line for `item`.
template <class Step> bool Guarded(Report& report, const std::string& item, Step step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        report.Fail(item, OneLine(error.what()));
        return false;
    }
}

void CheckDatabases(Report& report, TDM& dm, int days) {
    Side patient("patient", dm.IBDatabase1);
    Side laboratory("laboratory", dm.IBDatabase2);
    bool serversAnswer = true;
    for (Side* side : {&patient, &laboratory})
        serversAnswer =
            Guarded(report, side->Item("database"),
                    [&] {
                        CheckServer(report, *side);
                        side->catalog = side->reader.ReadColumns();
                        CheckRole(report, *side,
                                  side == &patient ? kPatientTables : kLaboratoryTables);
                    }) &&
            serversAnswer;
    if (!serversAnswer)
        return;
    for (const auto& [side, tables] :
         {std::pair<Side*, const std::vector<TableNeed>*>{&laboratory, &kLaboratoryTables},
          {&patient, &kPatientTables}})
        for (const TableNeed& table : *tables)
            Guarded(report, side->Item(table.name), [&] { CheckTable(report, *side, table); });
    Guarded(report, patient.Item("lab_issl_bol insert"), [&] { CheckInsert(report, patient); });
    Guarded(report, patient.Item("comparison"), [&] { CheckComparison(report, patient); });
    Guarded(report, "dictionaries", [&] { CheckDictionaries(report, laboratory, patient, days); });
    for (Side* side : {&patient, &laboratory})
        side->reader.Finish();
}

} // namespace

std::string CheckLineText(CheckVerdict verdict, const std::string& item, const std::string& text) {
    const char* word = verdict == CheckVerdict::Ok        ? "ok    "
                       : verdict == CheckVerdict::Warning ? "warn  "
                       : verdict == CheckVerdict::Problem ? "FAIL  "
                                                          : "skip  ";
    return word + item + ": " + text + "\n";
}

int RunConfigurationCheck(const CheckSetup& setup, const CheckOutput& output) {
    Report report(output);
    const std::optional<FileSettings> settings = CheckSettings(report, setup.SettingsFile);
    if (!settings) {
        report.Skip("databases", "not tried without the settings");
        return report.Status();
    }
    // Looked at before the databases, which a problem of theirs would keep it from.
    if (!settings->MetricsFile.empty())
        CheckMetricsFile(report, settings->MetricsFile);
    if (!settings->ReportDirectory.empty())
        CheckReportFolder(report, settings->ReportDirectory);
    const std::unique_ptr<TDM> dm = CreateModule(report);
    if (!dm) {
        report.Skip("databases", "not tried without the client library and the credentials");
        return report.Status();
    }
    if (!Connect(report, *dm, *settings, setup.SettingsFile))
        return report.Status();
    CheckDatabases(report, *dm, setup.Days);
    Guarded(report, "closing", [&] { dm->CloseConnections(); });
    return report.Status();
}
