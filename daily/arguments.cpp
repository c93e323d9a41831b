#include "daily/arguments.h"

#include "ibx/sqlvar.h"
#include "platform/command_line.h"
#include "transfer/iso_day.h"
#include "transfer/program_help.h"

#include <array>
#include <charconv>

namespace {

// getopt_long reads the options; the rules of ours on top (whole names, no operands) are the
// reader's, and the rules between options are below.
enum Code {
    kHelp = 1,
    kVersion,
    kVerbose,
    kStateDirectory,
    kFrom,
    kTo,
    kMatchPatronymic,
    kReport,
    kDryRun,
    kCard,
    kCheck,
    kDays,
    kVerify,
    kLastCode = kVerify
};

using platform::OptionValue;
constexpr std::array<platform::KnownOption, 13> kOptions = {{
    {"help", 'h', OptionValue::None, false, kHelp},
    {"version", 0, OptionValue::None, false, kVersion},
    {"verbose", 0, OptionValue::None, false, kVerbose},
    {"state-directory", 0, OptionValue::NextOrEquals, false, kStateDirectory},
    {"from", 0, OptionValue::NextOrEquals, false, kFrom},
    {"to", 0, OptionValue::NextOrEquals, false, kTo},
    {"match-patronymic", 0, OptionValue::None, false, kMatchPatronymic},
    {"report", 0, OptionValue::NextOrEquals, false, kReport},
    {"dry-run", 0, OptionValue::None, false, kDryRun},
    {"card", 0, OptionValue::NextOrEquals, false, kCard},
    {"check", 0, OptionValue::None, false, kCheck},
    {"days", 0, OptionValue::NextOrEquals, false, kDays},
    {"verify", 0, OptionValue::None, false, kVerify},
}};

/// What the value of an option as written is, for the refusal of a missing one.
const char* ValueNeeded(const std::string& given) {
    if (given == "--state-directory")
        return " needs a directory";
    if (given == "--report")
        return " needs a file (- for standard output)";
    if (given == "--card")
        return " needs a card number";
    if (given == "--days")
        return " needs a number of days";
    return " needs a day (YYYY-MM-DD)";
}

/// A card number: digits only, 1 to 2147483647.
std::optional<int> ParseCard(const std::string& value) {
    if (value.empty() || value.size() > 10 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long number = std::stoll(value);
    if (number < 1 || number > 2147483647)
        return std::nullopt;
    return static_cast<int>(number);
}

std::string Shown(const std::string& argument) {
    return "'" + platform::PrintableArgument(argument) + "'";
}

DailyArguments Refused(const std::string& what) {
    DailyArguments refused;
    refused.Do = DailyArguments::Action::Refuse;
    refused.Refusal = "DailyTransfer: " + what + "; see 'DailyTransfer --help'\n";
    return refused;
}

const char* NameOf(int code) {
    for (const platform::KnownOption& option : kOptions)
        if (option.Code == code)
            return option.Name;
    return "";
}

/// The refusal for --days's value, or nothing when it is a whole number of days in bounds.
std::optional<std::string> TakeDays(const std::string& value, DailyArguments& parsed) {
    int days = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
    if (error != std::errc() || end != value.data() + value.size() || days < 1 ||
        days > kMostPeriodDays)
        return "--days needs a whole number of days from 1 to " + std::to_string(kMostPeriodDays) +
               ", not " + Shown(value);
    parsed.CheckDays = days;
    return std::nullopt;
}

/// The refusal for an option's value, or nothing when it is right; stores it in `parsed`.
std::optional<std::string> TakeValue(int code, const std::string& value, DailyArguments& parsed) {
    if (code == kDays)
        return TakeDays(value, parsed);
    if (code == kStateDirectory) {
        if (value.empty())
            return "--state-directory needs a directory";
        parsed.StateDirectory = value;
        return std::nullopt;
    }
    if (code == kReport) {
        if (value.empty())
            return "--report needs a file (- for standard output)";
        parsed.Report = value;
        return std::nullopt;
    }
    if (code == kCard) {
        const std::optional<int> card = ParseCard(value);
        if (!card)
            return "--card needs a card number from 1 to 2147483647, not " + Shown(value);
        parsed.Card = card;
        return std::nullopt;
    }
    const char* name = code == kFrom ? "--from" : "--to";
    const auto day = ParseIsoDay(value);
    if (!day)
        return std::string(name) + " needs a day (YYYY-MM-DD), not " + Shown(value);
    if (*day < TIBDate::kFirstDay || *day > TIBDate::kLastDay)
        return std::string(name) + " " + IsoDay(*day) +
               " is not a day the database server can hold (" + IsoDay(TIBDate::kFirstDay) +
               " to " + IsoDay(TIBDate::kLastDay) + ")";
    (code == kFrom ? parsed.FirstDay : parsed.LastDay) = day;
    return std::nullopt;
}

/// The refusal for the options taken together, or nothing when they go together. `seen` is
/// by code.
std::optional<std::string> Inconsistency(const DailyArguments& parsed,
                                         const std::array<bool, kLastCode + 1>& seen) {
    if (seen[kDays] && !seen[kCheck])
        return "--days needs --check";
    if (seen[kCheck]) {
        for (const int other : {kVerbose, kStateDirectory, kFrom, kTo, kMatchPatronymic, kReport,
                                kDryRun, kCard, kVerify})
            if (seen[static_cast<std::size_t>(other)])
                return std::string("--") + NameOf(other) +
                       " does not go with --check, which copies nothing";
        return std::nullopt;
    }
    if (parsed.Verify) {
        if (parsed.DryRun)
            return "--dry-run does not go with --verify, which writes nothing anyway";
        if (!parsed.StateDirectory.empty())
            return "--state-directory does not go with --verify, which reads and writes no "
                   "state";
        if (!parsed.FirstDay && !parsed.LastDay)
            return "--verify needs a period (--from and --to)";
    }
    if (parsed.Card && !parsed.DryRun && !parsed.Verify && parsed.Report.empty())
        return "--card needs --dry-run, --verify or --report: it limits what they tell, not "
               "the copy";
    if (parsed.FirstDay && !parsed.LastDay)
        return "--from needs --to";
    if (parsed.LastDay && !parsed.FirstDay)
        return "--to needs --from";
    if (!parsed.FirstDay) {
        if (parsed.MatchPatronymic)
            return "--match-patronymic needs a period (--from and --to)";
        return std::nullopt;
    }
    const std::chrono::sys_days first{*parsed.FirstDay}, last{*parsed.LastDay};
    if (first > last)
        return "--from " + IsoDay(*parsed.FirstDay) + " is after --to " + IsoDay(*parsed.LastDay);
    if ((last - first).count() + 1 > kMostPeriodDays)
        return "the period " + IsoDay(*parsed.FirstDay) + " to " + IsoDay(*parsed.LastDay) +
               " is longer than " + std::to_string(kMostPeriodDays) + " days";
    if (!parsed.StateDirectory.empty())
        return "--state-directory does not go with a period: a period copy reads and writes no "
               "state";
    return std::nullopt;
}

} // namespace

DailyArguments ParseDailyArguments(const std::vector<std::string>& arguments) {
    DailyArguments parsed;
    std::optional<DailyArguments::Action> answer; // the first --help or --version
    std::array<bool, kLastCode + 1> seen{};       // by code
    platform::OptionReader reader(arguments, kOptions);
    for (platform::OptionFound found = reader.Next();
         found.What != platform::OptionFound::Kind::End; found = reader.Next()) {
        using Kind = platform::OptionFound::Kind;
        if (found.What == Kind::Unknown)
            return Refused("unknown argument " + Shown(found.Given));
        if (found.What == Kind::MissingValue)
            return Refused(found.Given + ValueNeeded(found.Given));
        const int code = found.Code;
        if (code == kHelp || code == kVersion) {
            if (!answer)
                answer =
                    code == kHelp ? DailyArguments::Action::Help : DailyArguments::Action::Version;
            continue;
        }
        if (seen[static_cast<std::size_t>(code)])
            return Refused(std::string("--") + NameOf(code) + " given twice");
        seen[static_cast<std::size_t>(code)] = true;
        if (code == kVerbose)
            parsed.Verbose = true;
        else if (code == kMatchPatronymic)
            parsed.MatchPatronymic = true;
        else if (code == kDryRun)
            parsed.DryRun = true;
        else if (code == kVerify)
            parsed.Verify = true;
        else if (code == kCheck)
            parsed.Do = DailyArguments::Action::Check;
        else if (const auto refusal = TakeValue(code, found.Value, parsed))
            return Refused(*refusal);
    }
    if (const auto refusal = Inconsistency(parsed, seen))
        return Refused(*refusal);
    if (answer) {
        DailyArguments only;
        only.Do = *answer;
        return only;
    }
    return parsed;
}

std::string DailyVersion() {
    return std::string("DailyTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

std::string DailyUsage(const std::string& settingsFile) {
    return R"(Usage: DailyTransfer [--state-directory DIR] [--verbose] [--report FILE]
                     [--dry-run] [--card N]
       DailyTransfer --from YYYY-MM-DD --to YYYY-MM-DD [--match-patronymic]
                     [--verbose] [--report FILE] [--dry-run] [--card N]
       DailyTransfer --verify --from YYYY-MM-DD --to YYYY-MM-DD
                     [--match-patronymic] [--verbose] [--report FILE]
                     [--card N]
       DailyTransfer --check [--days N]
       DailyTransfer --help | --version

Copies the laboratory test results dated the laboratory server's current day
into the patient-records database, then ends; a run that starts before
midnight by this machine's clock and finds the server already on the next day
covers the day it started on too. With a state directory it also copies the
days after its last completed run (nights missed while the machine was off),
at most CatchUpDays days back, and the days that still hold a test whose copy
failed (kept in DIR/failed-days) until their tests are copied; a state file
that cannot be used, or a last day after the server's, makes it cover the
whole CatchUpDays window, with a warning (lines of failed-days that are no
day are kept in it for a person to mend). With
LookBackDays=N in Reg.INI every nightly run also covers the N days before its
first day, for results entered late: set N to the most days the laboratory
takes to enter a result (a test that staff removed from the patient database
within those days comes back). A test that the patient database already holds
for the card, test type and day is not copied again. Nothing is printed when
the run succeeds.

With --from and --to it copies that period instead, both days included, as
the RangeTransfer window does but without a display: with --match-patronymic
it compares the patronymic initial as the window does, without it only the
initials of surname and first name, as a daily run does. Exit statuses, the
lines for tests not copied, their journal priorities and the summary are a
nightly run's; the state file is neither read nor written.

Every run also compares the record with the laboratory over the days it
covers, as the copy never changes what the record holds: a test held whose
values differ (values-differ), that holds results the laboratory no longer has
(results-extra) or lacks some it has (results-missing), and results the record
holds for a card, type code and day under which the laboratory lists no test
(not-in-laboratory) are reported, counted in the summary line and MetricsFile,
and told in one warning line; the exit status stays as it is. With --verify
it only compares, over --from and --to, and writes nothing: its report names
every test that does not agree (the outcome a run would give the tests the
record lacks), and its exit status says whether anything disagrees.

With --check it copies nothing: it reads and checks Reg.INI, loads the client
library, connects both databases as a run does (user, password, role DOK) and
prints one line per item on standard output, "ok", "warn", "FAIL" or "skip"
first: each server's version, the user and the role in effect, the tables and
columns a run reads and writes with their types, the rights it needs (SELECT
on the laboratory tables, on karta and the patient dictionaries, SELECT and
INSERT on the patient lab_issl_bol and what the key of a new row needs), and
the type and indicator codes the laboratory used in the last N days (default
31) that the patient dictionaries lack, hold with a NULL key, or hold twice,
and whether the rights allow the comparison with the laboratory. With
MetricsFile or ReportDirectory set, it also says whether its user may write
there, and whether other users (a collector) may read the metrics. A FAIL
line says what to do. It writes nothing, in read-only transactions.

Options:
  --check                check the configuration and the databases, copy
                         nothing
  --days N               with --check: the codes of the last N days, the
                         server's current day included (1 to 3660)
  --state-directory DIR  keep the server day of the last completed run in
                         DIR/last-completed-day (default: $STATE_DIRECTORY);
                         not with a period. DIR must be a folder this user
                         may write in (a dry run: enter), or status 64
  --from YYYY-MM-DD      the first day of a period to copy (a day the
                         server holds: 0001-01-01 to 9999-12-31)
  --to YYYY-MM-DD        the last day of the period (at most 3660 days)
  --match-patronymic     a period copy compares the patronymic initial too
  --verbose              print the summary line of a completed run on
                         standard error
  --report FILE          write a line for every examined test to FILE (CSV;
                         - for standard output): day, card, type code and
                         name, outcome, rows written, rows skipped and why.
                         Each line is written as its test is decided, into
                         FILE-unfinished-XXXXXX beside FILE, which takes
                         FILE's place when the run completes: a killed or
                         failed run leaves it, and FILE as it was
  --dry-run              do all but the writes, and write nothing (no row,
                         no state, no reservation); print the report of
                         what a run would do (to --report FILE if given);
                         exit status 1 when that report cannot be written.
                         It cannot foresee a row the server would refuse
                         (a value too long for its column)
  --verify               with --from and --to: compare the record with the
                         laboratory and write nothing (read-only, no
                         reservation); the report (standard output unless
                         --report FILE) names each test that does not
                         agree, every test with --verbose. Not with
                         --dry-run, --check or --state-directory
  --card N               the report tells of card N only, also of its tests
                         that the laboratory's own dictionary leaves out;
                         with --dry-run, --verify or --report. To answer a
                         ward:
                         DailyTransfer --dry-run --card 1001 \
                           --from 2026-12-15 --to 2026-12-15
                         prints, for instance:
    day,card,type code,type name,outcome,rows written,rows skipped,
    skipped reasons,message (one line)
    2026-12-15,1001,101,ОАК,initials,0,0,,initials differ: surname
  -h, --help             print this help and end
  --version              print the version and end
  A wrong argument is refused (status 64) wherever it stands, also beside
  --help or --version; these answer only when every argument is right.

)" + SettingsHelp(HelpProgram::DailyTransfer, settingsFile) +
           "\n" + EnvironmentHelp(HelpProgram::DailyTransfer) + "\n" + OutcomesHelp() + R"(
Exit status:
  0   the run completed (a dry run: whatever its tests would do)
  1   an error ended the run; the error report says which (a dry run: also
      a report that could not be written)
  64  wrong arguments; nothing was read or opened
  75  the run completed, but some tests could not be copied (a line each);
      the next run tries them again
  65  with --verify: the record and the laboratory disagree (the report
      names each test); 0 when they agree (every test held with the
      laboratory's results, or without any to copy)
  With --check: 0 when a run can work (warnings allowed, such as a code held
  twice), 1 when a line says FAIL: what stops a run (settings, client
  library, connection, a table, column, type or right, a MetricsFile or
  ReportDirectory it cannot write), or makes it leave results uncopied
  without a word (a code missing or with a NULL key), 64 for wrong
  arguments.
)";
}
