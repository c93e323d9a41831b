#pragma once
// The patient match: whether the patient database has a card with the test's number and
// the test's initials. Asked for the current test together with the tests after it, in one
// statement that holds the one-test match once per test (transfer/read_ahead.h), so that a
// run pays one exchange per handful of tests instead of one per test.
//
// Asking early changes nothing that a run sees: the match reads only cards, which the run
// never writes, so a card matched a few tests early is matched as it would be a moment
// later. When that statement fails nothing is recorded and the current test is asked by
// its own statement, so a failure that belongs to one test is still met at that test.

#include "transfer/analysis_outcome.h"
#include "transfer/source_window.h"

#include <optional>
#include <string>

/// Whether the current test of `window` matches a card, asked on `patient` (in the
/// patient-side transaction). A failure of the current test's own match is raised.
bool PatientMatches(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic);

/// Gives `patient` the test's number and initials, its parameters named with `suffix`.
void SetMatchParams(TIBSQL& patient, const ListedAnalysis& test, bool matchPatronymic,
                    const std::string& suffix);

/// For a test that matched no card: which initials of the first card with its number differ,
/// or nothing when there is no card with that number. One exchange, on `patient`.
std::optional<InitialsDiffer> CardInitialsDiffer(TIBSQL& patient, const ListedAnalysis& test,
                                                 bool matchPatronymic);
