#pragma once
// The texts of the statements a run sets on its statement objects. Statements built from
// these (the patient match asked for several tests, the copy block) are built where they
// are bound, since their parameter names are made there too.

/// The statement texts, also used by the benchmark's floor and by tests.
namespace transfer_sql {
extern const char* const kSourcePeriod;
extern const char* const kSourceServerToday;
extern const char* const kSourceDays;
extern const char* const kPatientMatch;
extern const char* const kPatientMatchWithPatronymic;
extern const char* const kDuplicateCheck;
extern const char* const kIndicators;
/// The indicator query for one laboratory type key, without the joins with the laboratory's
/// dictionaries, which the run makes itself from kLabKeys (transfer/read_ahead.h).
extern const char* const kIndicatorsOfTypeKey;
/// The keys and codes of the laboratory's two dictionaries (0: test types, 1: indicators),
/// what the indicator query reads of them.
extern const char* const kLabKeys;
extern const char* const kTypeLookup;
extern const char* const kIndicatorLookup;
extern const char* const kResultPresent;
extern const char* const kResultInsert;
/// Which initials of the first card with the test's number differ from the test's; asked
/// only for a test that matched no card, to tell a missing card from one of another name.
extern const char* const kCardInitials;
/// The laboratory's type names, read once for the report of a run.
extern const char* const kLabTypeNames;
/// A card's tests that the test list leaves out because the laboratory's type dictionary
/// lacks their type, for each date filter (the parameters of the test list's statement).
extern const char* const kLabTypeUnknownPeriod;
extern const char* const kLabTypeUnknownServerToday;
extern const char* const kLabTypeUnknownDays;
/// The record's results of one test, by the patient side's indicator code (NULL when its
/// dictionary lacks the key): the rows the duplicate check finds, for the comparison of the
/// record with the laboratory.
extern const char* const kRecordResults;
/// The record's tests of the covered days (card, type code, day, how many results), for each
/// date filter but the server's day, which a comparison turns into a period of that day.
extern const char* const kRecordTestsPeriod;
extern const char* const kRecordTestsDays;
/// The laboratory server's current day.
extern const char* const kLaboratoryToday;
/// The savepoint a test's row-by-row copy is undone to; these run without a prepared
/// handle, since they take no parameters.
extern const char* const kSetSavepoint;
extern const char* const kUndoAnalysis;
/// The codes the laboratory used on its server's day and the :back days before it, for
/// DailyTransfer --check to look up in the patient dictionaries: each code above 0 (a run
/// skips the others) with a name, how many tests (type codes) or results with a value
/// (indicator codes) and its first and last day. The laboratory's sp_lab_issled may lack a
/// name column; kTypeCodesUsedUnnamed then gives the name empty.
extern const char* const kTypeCodesUsed;
extern const char* const kTypeCodesUsedUnnamed;
extern const char* const kIndicatorCodesUsed;
/// The patient dictionaries' codes above 0, a row each, with its key (dictionary_key).
extern const char* const kTypeCodesHeld;
extern const char* const kIndicatorCodesHeld;
} // namespace transfer_sql
