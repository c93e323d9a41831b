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
extern const char* const kTypeLookup;
extern const char* const kIndicatorLookup;
extern const char* const kResultPresent;
extern const char* const kResultInsert;
/// The savepoint a test's row-by-row copy is undone to; these run without a prepared
/// handle, since they take no parameters.
extern const char* const kSetSavepoint;
extern const char* const kUndoAnalysis;
} // namespace transfer_sql
