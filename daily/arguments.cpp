/*
 * Turns the command line of DailyTransfer into one DailyArguments value that says what to do, and
 * holds the texts that explain that command line. A single option table feeds the option reader,
 * the wording of refusals and the options part of the help, so these three follow from one row.
 * Parsing runs in two stages: each option is checked alone as it is read, then the options are
 * judged together once all of them are known. The first problem found ends the parsing and comes
 * back as a Refuse action with a finished message. Help and version requests are answered only
 * after both stages have passed. The tables are constant and the parser keeps its state in local
 * variables, so calls do not affect one another.
 */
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
    // The codes double as indexes into the array of options already seen, so they stay small,
    // consecutive and non-negative. They count from 1, which leaves slot 0 of that array unused.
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
    // Must name the highest code, since it sizes the seen array: kVerify is 13, so the array has
    // 14 slots, 0 to 13. A code added after kVerify without moving this would index past the end
    // of the array.
    kLastCode = kVerify
};

using platform::OptionValue;

// The options in the order --help and the manual page list them. Adding one: a code above, a
// row here, its handling below, and a case in the arguments test; --help, the manual page and
// the bash completion follow from the row.
constexpr auto kOptions = std::to_array<OptionHelp>({
    {.Option = {"check", 0, OptionValue::None, false, kCheck},
     .Help = "check the configuration and the databases, copy nothing",
     .Manual = "Check the configuration and both databases, and copy nothing (see *THE "
               "CONFIGURATION CHECK*). Only with *--days*."},
    {.Option = {"days", 0, OptionValue::NextOrEquals, false, kDays},
     .Value = "N",
     .Needs = "a number of days",
     .Help = "with --check: the codes of the last N days, the server's current day included "
             "(1 to 3660)",
     .Manual = "With *--check*: compare the codes the laboratory used on the server's current "
               "day and the _N_-1 days before it (default 31, at most 3660).",
     .Completes = ValueCompletion::Words,
     .Words = "31"},
    {.Option = {"state-directory", 0, OptionValue::NextOrEquals, false, kStateDirectory},
     .Value = "DIR",
     .Needs = "a directory",
     .Help = "keep the server day of the last completed run in DIR/last-completed-day "
             "(default: $STATE_DIRECTORY); not with a period. DIR must be a folder this user "
             "may write in (a dry run: enter), or status 64",
     .Manual = "Keep the day of the last completed run in _DIR_/last-completed-day (default: "
               "*$STATE_DIRECTORY*). _DIR_ must be a folder that the user may write in (for "
               "*--dry-run*, which only reads it: enter); one that does not exist, is no "
               "folder or cannot be written is refused with exit status 64 before anything is "
               "opened, naming the path that refused.",
     .Completes = ValueCompletion::Directory},
    {.Option = {"from", 0, OptionValue::NextOrEquals, false, kFrom},
     .Value = "YYYY-MM-DD",
     .Needs = "a day (YYYY-MM-DD)",
     .Help = "the first day of a period to copy (a day the server holds: 0001-01-01 to "
             "9999-12-31)",
     .Manual = "Copy the period from this day to the day of *--to*, both included, instead of "
               "the daily run. Both are needed, and the first may not be after the last. Each "
               "must be a day the database server can hold, 0001-01-01 to 9999-12-31; another "
               "(such as 0000-01-01) is refused with exit status 64. Not with "
               "*--state-directory*.",
     .Completes = ValueCompletion::Day},
    {.Option = {"to", 0, OptionValue::NextOrEquals, false, kTo},
     .Value = "YYYY-MM-DD",
     .Needs = "a day (YYYY-MM-DD)",
     .Help = "the last day of the period (at most 3660 days)",
     .Manual = "The last day of the period of *--from*; the period may hold at most 3660 days.",
     .Completes = ValueCompletion::Day},
    {.Option = {"match-patronymic", 0, OptionValue::None, false, kMatchPatronymic},
     .Help = "a period copy compares the patronymic initial too",
     .Manual = "In a period copy, compare the patronymic initial too, as the window does. Only "
               "with *--from* and *--to*."},
    {.Option = {"verbose", 0, OptionValue::None, false, kVerbose},
     .Help = "print the summary line of a completed run on standard error",
     .Manual = "Print the summary line of a completed run on standard error (the days "
               "covered, named, tests seen, tests copied, rows written, tests failed, "
               "seconds)."},
    {.Option = {"report", 0, OptionValue::NextOrEquals, false, kReport},
     .Value = "FILE",
     .Needs = "a file (- for standard output)",
     .Help = "write a line for every examined test to FILE (CSV; - for standard output): day, "
             "card, type code and name, outcome, rows written, rows skipped and why. Each line "
             "is written as its test is decided, into FILE-unfinished-XXXXXX beside FILE, which "
             "takes FILE's place when the run completes: a killed or failed run leaves it, and "
             "FILE as it was",
     .Manual = "Write the report of the run to _FILE_ (*-* for standard output): one CSV line "
               "(RFC 4180, UTF-8, a header line) per examined test with its day, card, type "
               "code and name, outcome (see *OUTCOMES*), rows written, rows skipped with their "
               "reasons and indicator codes, and a message. No patient's name is in it. Each "
               "test's line is written as the test is decided, into a new file beside _FILE_, "
               "_NAME_-unfinished-_XXXXXX_._EXT_ for _NAME_._EXT_ (six random letters and "
               "digits), which takes _FILE_'s place only when the run completes: until then "
               "_FILE_ is as it was, and a run that is killed or ends with an error leaves the "
               "unfinished file, with the lines of every test it decided (after an error a "
               "warning names it). The new file is 0640, or has the mode, and where the run may "
               "give them the owner and group, of the file it replaces. A folder that does not "
               "exist, a folder, a FIFO, a device, a symbolic link, a file that cannot be "
               "written, or a folder in which no file can be made is refused with exit status "
               "64 before anything is opened; a report that fails during the run is a warning, "
               "never a lost run (but see *--dry-run*). With *-* the lines go to standard output "
               "as they are decided.",
     .Completes = ValueCompletion::File},
    {.Option = {"dry-run", 0, OptionValue::None, false, kDryRun},
     .Help = "do all but the writes, and write nothing (no row, no state, no reservation); "
             "print the report of what a run would do (to --report FILE if given); exit status 1 "
             "when that report cannot be written. It cannot foresee a row the server would "
             "refuse (a value too long for its column)",
     .Manual = "Do everything a run does up to the writes, then write nothing: no row, no "
               "generator step, no state file, no reservation. The report of what the run "
               "would do goes to standard output, or to *--report* _FILE_. It covers what the "
               "run would cover. It cannot foresee a row that the server refuses only when it "
               "is inserted (a value too long for its column): such a test reads *copied* in "
               "the dry run and *failed* in the run. Exit status 0, or 1 after an error or when "
               "its report cannot be written (standard output on a full disk, say): the report "
               "is all a dry run makes. A dry run leaves no report in *ReportDirectory*."},
    {.Option = {"verify", 0, OptionValue::None, false, kVerify},
     .Help = "with --from and --to: compare the record with the laboratory and write nothing "
             "(read-only, no reservation); the report (standard output unless --report FILE) "
             "names each test that does not agree, every test with --verbose. Not with "
             "--dry-run, --check or --state-directory",
     .Manual = "With *--from* and *--to*: compare the record of the period with the "
               "laboratory and write nothing (see *THE COMPARISON WITH THE LABORATORY*). Its "
               "report, on standard output unless *--report* _FILE_ names a file, has a line "
               "for each test that does not agree; with *--verbose*, for every test. Not with "
               "*--dry-run*, *--check* or *--state-directory*. Exit status 0 when everything "
               "agrees, 65 when something does not, 1 after an error or when its report cannot "
               "be written."},
    {.Option = {"card", 0, OptionValue::NextOrEquals, false, kCard},
     .Value = "N",
     .Needs = "a card number",
     .Help = "the report tells of card N only, also of its tests that the laboratory's own "
             "dictionary leaves out; with --dry-run, --verify or --report",
     .Manual = "Limit the report (or the dry run) to card _N_ (1 to 2147483647), and also list "
               "that card's tests that no run lists because the laboratory's own type "
               "dictionary lacks their type (*lab-type-unknown*). The run itself still copies "
               "every card. Only with *--dry-run*, *--verify* or *--report*."},
    HelpOption(kHelp),
    VersionOption(kVersion),
});
// The reader's form of the option table, derived from kOptions at compile time so that the two
// cannot drift apart. NameOf searches it too, to turn a code back into a name.
constexpr auto kKnownOptions = KnownOptions(kOptions);

// These rows only describe the statuses; nothing here sets one. The usage text and
// DailyExitStatuses both draw on them, so a status whose meaning changes in the program has to be
// reworded here as well.
constexpr ExitStatusHelp kExitStatuses[] = {
    {0, "the run completed (a dry run: whatever its tests would do)",
     "The run completed and no test failed: every test of the days covered was copied, was "
     "there already, or was left out by rule (no card, other initials, a code the patient "
     "dictionaries lack, no result yet: the report and the summary line count them). Standard "
     "error may still hold warnings: a key of *Reg.INI* that no program reads, a state file "
     "that could not be read or written, days beyond *CatchUpDays*, a report or *MetricsFile* "
     "that could not be written, and the one line saying where the record disagrees with the "
     "laboratory. A dry run ends with 0 whatever its tests would do."},
    {1,
     "an error ended the run; the error report says which (a dry run or --verify: also a "
     "report that could not be written)",
     "An error ended the run (a database could not be reached, a settings key is missing, a "
     "server stopped answering), or the report of a dry run or of *--verify* could not be "
     "written; the error report on standard error says which, and a hint "
     "line follows it where there is something to mend (the settings file and key, a refused "
     "settings value, the password file, the client library's package, a refused login with "
     "where its password came from, a database file the sandbox keeps read-only, a server "
     "that stopped answering, the database that could not be attached). Tests committed "
     "before the error stay copied."},
    {64, "wrong arguments; nothing was read or opened",
     "Wrong arguments; nothing was read or opened."},
    {65,
     "with --verify: the record and the laboratory disagree (the report names each test); 0 "
     "when they agree (every test held with the laboratory's results, or without any to copy)",
     "With *--verify*: the record and the laboratory disagree; the report names each test. It "
     "is *EX_DATAERR* of *sysexits.h* (the data are wrong, not the run): it differs from an "
     "error (1), wrong arguments (64) and tests a run could not copy (75), so that a script "
     "tells them apart. A nightly run or a period copy keeps its own status whatever it "
     "found."},
    {75,
     "the run completed, but some tests could not be copied (a line each); the next run tries "
     "them again",
     "The run completed, but some tests could not be copied (one line each on standard error; "
     "in the journal also one line at priority err naming how many); the next nightly run "
     "tries them again (after *--from* and *--to*, run the same period again). It is "
     "*EX_TEMPFAIL* of *sysexits.h*, which *systemctl status* shows as *75/TEMPFAIL*."},
};

/// What the value of an option as written is, for the refusal of a missing one.
std::string ValueNeeded(const std::string& given) {
    // Strips the leading dashes, because the table holds names without them. The argument must
    // contain something other than dashes: with none, find_first_not_of returns npos and substr
    // throws.
    const std::string name = given.substr(given.find_first_not_of('-'));
    // Cuts off anything from an equals sign on before the lookup. For --days this finds the row of
    // days and gives " needs a number of days", which the caller appends to the option as written.
    // An option that is not found, or whose row has no Needs text, falls back to "a value".
    const OptionHelp* option = FindOption(kOptions, name.substr(0, name.find('=')));
    return std::string(" needs ") +
           (option != nullptr && option->Needs != nullptr ? option->Needs : "a value");
}

/// A card number: digits only, 1 to 2147483647.
std::optional<int> ParseCard(const std::string& value) {
    // The length limit comes before the conversion: ten digits at most stay below 10,000,000,000,
    // which fits a long long, so stoll cannot throw. Refusing everything but digits also rules out
    // signs and spaces, which stoll would accept. Leading zeros count towards the ten: 0000001001
    // is card 1001, but the same number with eleven digits is refused.
    if (value.empty() || value.size() > 10 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // Converted in a type wider than the result, so that a ten-digit number above the int range
    // can still be compared with the bound.
    const long long number = std::stoll(value);
    // Ten digits can still be too many: 2147483648 passes the length check and is refused here, as
    // is 0.
    if (number < 1 || number > 2147483647)
        return std::nullopt;
    // The bounds just checked make this narrowing exact.
    return static_cast<int>(number);
}

// Quotes what the user typed for use in a refusal. The text goes through PrintableArgument first
// and gets its quotes afterwards, so the quotes mark where the argument begins and ends in the
// message.
std::string Shown(const std::string& argument) {
    return "'" + platform::PrintableArgument(argument) + "'";
}

// Builds the refusal from a new object, so no option parsed before the problem reaches the caller
// with it. The message is complete, with the program name in front and a newline at the end;
// callers pass only the clause in between, without a full stop.
DailyArguments Refused(const std::string& what) {
    DailyArguments refused;
    refused.Do = DailyArguments::Action::Refuse;
    refused.Refusal = "DailyTransfer: " + what + "; see 'DailyTransfer --help'\n";
    return refused;
}

// Gives the name without dashes, so callers put them in front. A code that is not in the table
// gives an empty string rather than a null pointer, which keeps the string joins in the messages
// valid.
const char* NameOf(int code) {
    for (const platform::KnownOption& option : kKnownOptions)
        if (option.Code == code)
            return option.Name;
    return "";
}

/// The refusal for --days's value, or nothing when it is a whole number of days in bounds.
std::optional<std::string> TakeDays(const std::string& value, DailyArguments& parsed) {
    // from_chars takes no leading space or plus sign and reports overflow as an error instead of
    // wrapping.
    int days = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
    // Each part catches a different input: an empty or overflowing value sets the error, 31x stops
    // before the end of the text, and 0 or -3 parse well but are below 1. The upper bound is the
    // constant that also limits the length of a period. The option table spells that limit out as
    // 3660 in its texts, so a change of the constant has to be made there too.
    if (error != std::errc() || end != value.data() + value.size() || days < 1 ||
        days > kMostPeriodDays)
        return "--days needs a whole number of days from 1 to " + std::to_string(kMostPeriodDays) +
               ", not " + Shown(value);
    // Stored only after all checks, so a refused value never reaches the parsed arguments.
    parsed.CheckDays = days;
    return std::nullopt;
}

/// The refusal for an option's value, or nothing when it is right; stores it in `parsed`.
std::optional<std::string> TakeValue(int code, const std::string& value, DailyArguments& parsed) {
    // Handles the options that carry a value; the caller deals with the plain flags before it gets
    // here. Each branch returns, because whatever is left at the end is taken for a day.
    if (code == kDays)
        return TakeDays(value, parsed);
    if (code == kStateDirectory) {
        // An empty directory has to be refused here, because an empty StateDirectory is how the
        // later checks recognise that the option was not given. Let through, it would look like an
        // absent option and escape the rules on combinations.
        if (value.empty())
            return "--state-directory needs a directory";
        parsed.StateDirectory = value;
        return std::nullopt;
    }
    if (code == kReport) {
        // Refused for the same reason as an empty directory: the rule for --card reads an empty
        // Report as no report asked for. The value - is not empty and is stored like a file name.
        if (value.empty())
            return "--report needs a file (- for standard output)";
        parsed.Report = value;
        return std::nullopt;
    }
    if (code == kCard) {
        const std::optional<int> card = ParseCard(value);
        // ParseCard answers nothing for malformed text and for numbers out of range alike, so one
        // message covers both and states the bounds.
        if (!card)
            return "--card needs a card number from 1 to 2147483647, not " + Shown(value);
        parsed.Card = card;
        return std::nullopt;
    }
    // Any code not handled above is treated as --to unless it is kFrom. A new option with a value
    // therefore needs its own branch before this line, or its value would be read as a day and
    // stored in LastDay.
    const char* name = code == kFrom ? "--from" : "--to";
    const auto day = ParseIsoDay(value);
    if (!day)
        return std::string(name) + " needs a day (YYYY-MM-DD), not " + Shown(value);
    // Text that is no day and a day outside the server's range get separate messages, so the user
    // learns which of the two it was. Both bounds are themselves accepted, and the message takes
    // them from the same constants as the test.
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
    // Asks whether the option was seen, not what CheckDays holds, because a number of days does
    // not tell a given value from the default.
    if (seen[kDays] && !seen[kCheck])
        return "--days needs --check";
    // The list names every option that --check refuses, which is all of them but --days, --help
    // and --version. A new option that has no meaning with --check must be added, or it is
    // accepted without effect. The order of the list, not of the command line, decides which one
    // is named: --check --card 5 --verbose complains about --verbose.
    if (seen[kCheck]) {
        for (const int other : {kVerbose, kStateDirectory, kFrom, kTo, kMatchPatronymic, kReport,
                                kDryRun, kCard, kVerify})
            if (seen[static_cast<std::size_t>(other)])
                return std::string("--") + NameOf(other) +
                       " does not go with --check, which copies nothing";
        // The rules below concern a copy or a comparison, and the loop has already refused each
        // option they look at, so a check ends here.
        return std::nullopt;
    }
    // These rules come before the general ones so that --verify gets its own wording, for instance
    // for a state directory, which would otherwise be refused as not going with a period.
    if (parsed.Verify) {
        if (parsed.DryRun)
            return "--dry-run does not go with --verify, which writes nothing anyway";
        if (!parsed.StateDirectory.empty())
            return "--state-directory does not go with --verify, which reads and writes no "
                   "state";
        // Only the absence of both days is refused here. With one of them given, as in --verify
        // --from 2026-12-15, the rules further down name the missing half: "--from needs --to".
        if (!parsed.FirstDay && !parsed.LastDay)
            return "--verify needs a period (--from and --to)";
    }
    // --card limits a report, so one of the three options that produce a report must be there.
    // --card 1001 alone is refused, while --card 1001 --report out.csv passes, with or without a
    // period.
    if (parsed.Card && !parsed.DryRun && !parsed.Verify && parsed.Report.empty())
        return "--card needs --dry-run, --verify or --report: it limits what they tell, not "
               "the copy";
    // After this rule and the next, either both days are set or neither is. The code below relies
    // on that when it tests only FirstDay and then reads both.
    if (parsed.FirstDay && !parsed.LastDay)
        return "--from needs --to";
    if (parsed.LastDay && !parsed.FirstDay)
        return "--to needs --from";
    // Without a period this is a daily run, the one case in which a state directory is allowed, so
    // the function ends here before the rule that refuses it.
    if (!parsed.FirstDay) {
        if (parsed.MatchPatronymic)
            return "--match-patronymic needs a period (--from and --to)";
        return std::nullopt;
    }
    // As sys_days the two dates become counts of days, so that they can be subtracted across
    // months and leap years.
    const std::chrono::sys_days first{*parsed.FirstDay}, last{*parsed.LastDay};
    // Has to precede the check of the length: a reversed period gives a length of zero or less,
    // which would pass as short enough.
    if (first > last)
        return "--from " + IsoDay(*parsed.FirstDay) + " is after --to " + IsoDay(*parsed.LastDay);
    // Both ends belong to the period, hence the 1 added: 2026-12-15 to 2026-12-15 is a difference
    // of 0 and a period of one day. With a limit of 3660, a difference of 3659 is the largest
    // accepted.
    if ((last - first).count() + 1 > kMostPeriodDays)
        return "the period " + IsoDay(*parsed.FirstDay) + " to " + IsoDay(*parsed.LastDay) +
               " is longer than " + std::to_string(kMostPeriodDays) + " days";
    if (!parsed.StateDirectory.empty())
        return "--state-directory does not go with a period: a period copy reads and writes no "
               "state";
    return std::nullopt;
}

} // namespace

// The result's Do tells the caller which case it has: a refusal with its text, help, version, a
// check, or the default action with the options filled in. Problems in single options are reported
// in the order of the command line, and conflicts between options only when there are none of
// those.
DailyArguments ParseDailyArguments(const std::vector<std::string>& arguments) {
    DailyArguments parsed;
    std::optional<DailyArguments::Action> answer; // the first --help or --version
    std::array<bool, kLastCode + 1> seen{};       // by code
    // The reader hands out one option per call of Next until it reports End. An unknown argument
    // or a missing value arrives as a kind of its own, and both are refused before Code is used.
    platform::OptionReader reader(arguments, kKnownOptions);
    for (platform::OptionFound found = reader.Next();
         found.What != platform::OptionFound::Kind::End; found = reader.Next()) {
        using Kind = platform::OptionFound::Kind;
        if (found.What == Kind::Unknown)
            return Refused("unknown argument " + Shown(found.Given));
        if (found.What == Kind::MissingValue)
            return Refused(found.Given + ValueNeeded(found.Given));
        const int code = found.Code;
        // Help and version are only noted and reading goes on, so a wrong argument after them is
        // still refused: --help --days 0 is an error. They skip the check for repeats, and the
        // first one wins: --version --help prints the version.
        if (code == kHelp || code == kVersion) {
            if (!answer)
                answer =
                    code == kHelp ? DailyArguments::Action::Help : DailyArguments::Action::Version;
            continue;
        }
        // A repeated option is refused even with the same value, and before its value is looked
        // at, so a later value never silently replaces an earlier one.
        if (seen[static_cast<std::size_t>(code)])
            return Refused(std::string("--") + NameOf(code) + " given twice");
        seen[static_cast<std::size_t>(code)] = true;
        // Flags are settled by name, and only the last branch goes to TakeValue. A new flag needs
        // a branch of its own here; without one it would reach TakeValue and be refused as a
        // malformed day.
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
    // Has to wait until the loop is done, because options may come in any order: --days 7 --check
    // is as valid as the reverse. It also runs beside --help, so --help --days 7 is refused for
    // the missing --check.
    if (const auto refusal = Inconsistency(parsed, seen))
        return Refused(*refusal);
    // Help and version get a new object carrying nothing but the action, so options given beside
    // them cannot influence what the caller does.
    if (answer) {
        DailyArguments only;
        only.Do = *answer;
        return only;
    }
    return parsed;
}

// LABTRANSFER_VERSION has to be defined as text when this is compiled, since it is joined to a
// string. The newline is included, so the result can be printed as it is.
std::string DailyVersion() {
    return std::string("DailyTransfer (labtransfer) ") + LABTRANSFER_VERSION + "\n";
}

// A view of the table, not a copy. The table lives as long as the program, so the caller may keep
// the span and has nothing to free.
std::span<const OptionHelp> DailyOptions() {
    return kOptions;
}

// Like the options, a view of a constant table that stays valid until the program ends, in the
// order the statuses are listed there.
std::span<const ExitStatusHelp> DailyExitStatuses() {
    return kExitStatuses;
}

// Joins prose written here with sections generated from the tables and from the shared help
// functions; settingsFile is only handed on to SettingsHelp. The options and exit statuses follow
// their tables, but the synopsis and the paragraphs do not: a change to the rules in
// Inconsistency, or to a default or limit quoted in the prose, has to be carried over by hand.
std::string DailyUsage(const std::string& settingsFile) {
    // Line breaks and indentation in these raw strings are printed exactly as they stand. A
    // closing parenthesis directly followed by a double quote ends such a string, so the prose
    // must not contain that pair.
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
)" + OptionsHelp(kOptions) +
           R"(  A wrong argument is refused (status 64) wherever it stands, also beside
  --help or --version; these answer only when every argument is right.
  To answer a ward, "the blood count of card 1001 of 2026-12-15 is missing":
    DailyTransfer --dry-run --card 1001 --from 2026-12-15 --to 2026-12-15
  prints, for instance:
    day,card,type code,type name,outcome,rows written,rows skipped,
    skipped reasons,message (one line)
    2026-12-15,1001,101,ОАК,initials,0,0,,initials differ: surname

)" + SettingsHelp(HelpProgram::DailyTransfer, settingsFile) +
           "\n" + EnvironmentHelp(HelpProgram::DailyTransfer) + "\n" + OutcomesHelp() +
           "\nExit status:\n" + ExitStatusesHelp(kExitStatuses) +
           R"(  With --check: 0 when a run can work (warnings allowed, such as a code held
  twice), 1 when a line says FAIL: what stops a run (settings, client
  library, connection, a table, column, type or right, a MetricsFile or
  ReportDirectory it cannot write), or makes it leave results uncopied
  without a word (a code missing or with a NULL key), 64 for wrong
  arguments.
)";
}
