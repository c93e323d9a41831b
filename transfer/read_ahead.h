#pragma once
// Reading ahead: what a run asks about the tests after the one it examines, so that it pays
// one exchange per handful of tests instead of one per test. Everything a run reads ahead
// lives here, under one rule:
//
// - How far: the current test and the tests after it, kReadAhead in all (fewer at the end of
//   the list), asked in one statement that holds the one-test statement once per test.
// - What a failure means: nothing. A read-ahead statement that fails records nothing, and
//   the current test is then asked by its own statement, so that a failure that belongs to
//   one test is still met at that test, and one that ends the run ends it there.
// - Why an early answer is the answer in its turn:
//   - the patient match reads only cards, which the run never writes;
//   - the indicator rows come from the laboratory side, which reads one snapshot for the
//     whole run; so do its dictionaries, which are read once (LabKeys) and joined with the
//     rows on this side;
//   - whether a test is in the patient database already is asked while the reservation is
//     held, in the guard's look-ahead transaction (transfer/analysis_guard.h), and the answer
//     stands only for that hold: no other run can commit a copy meanwhile, and this run
//     forgets what it asked about the tests of a card, type code and day it has just copied
//     itself. A dry run takes no reservation and writes nothing: its answers stand for the
//     run.
//   - the record's results of a test that the patient database holds, for a comparison with
//     the laboratory, are read in the patient-side transaction as a comparison at that moment
//     would read them; this run forgets them for the tests of a card, type code and day it
//     has just written rows of itself.
// - Why a read-ahead never waits: it covers tests that are not yet the current one. One that
//   waited for a test another connection holds would wait again at every test before it, and
//   the run's bound would count each time anew; so what another connection holds fails the
//   read-ahead at once, and the held test is waited for by its own statement in its turn.

#include "ibx/sql.h"
#include "transfer/source_window.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

/// How many tests one read-ahead statement asks about: the current one and those after it.
inline constexpr std::size_t kReadAhead = 16;

/// Asks the patient match of the current test and of the tests after it whose card number is
/// above zero and whose match is not known yet, on `patient` (the patient-side transaction).
void AskMatchesAhead(TIBSQL& patient, TSourceWindow& window, bool matchPatronymic);

/// Asks whether the patient database holds the current test and the matched tests after it
/// whose answer is not known for `hold`, and records the answers for `hold`. `execute` runs
/// the statement set on `patient` (ExecSingleRow: it answers in one row) in the transaction
/// the answers belong to, one that does not wait (the guard's look-ahead transaction; a dry
/// run's patient-side transaction).
void AskPresenceAhead(TIBSQL& patient, TSourceWindow& window, unsigned long long hold,
                      const std::function<void()>& execute);

/// After the current test was copied: the answers asked about later tests of its card, type
/// code and day no longer stand.
void ForgetPresenceOfCopied(TSourceWindow& window);

/// What the laboratory's dictionaries give the indicator query's joins, read once in the
/// laboratory's snapshot: the rows read ahead are then read from the results alone, the
/// dictionaries' part added here (the joins cost the server more than the rows themselves).
struct LabKeys {
    /// Each dictionary's keys appear once, so that a join gives one row per result.
    bool usable = false;
    /// The type key of each type code that exactly one test type has.
    std::unordered_map<int, long long> typeKeyOfCode;
    /// The indicator code of each indicator key (NULL read as 0).
    std::unordered_map<long long, int> indicatorCodeOfKey;
};

/// Reads LabKeys on `indicators`. A dictionary that cannot be read or whose keys repeat
/// leaves them unusable: the rows are then read by the indicator query itself.
LabKeys ReadLabKeys(TIBSQL& indicators);

/// The current test's indicator rows: read together with those of the tests after it that
/// are to be copied (matched, type code above zero, not in the patient database; with
/// `alsoHeld` also those it holds, which a comparison reads), or, when that fails or `keys`
/// cannot join them, by the test's own query, whose failure is raised. Uses `indicators`,
/// which is left with the one-test indicator query set.
const std::vector<IndicatorRow>& CurrentIndicators(TIBSQL& indicators, TSourceWindow& window,
                                                   const LabKeys& keys, bool alsoHeld = false);

/// The record's results of the current test, which the patient database holds: read together
/// with those of the tests after it that it holds too (matched, type code above zero), or,
/// when that fails, by the test's own statement, whose failure is raised. Runs on `patient`
/// in its own transaction.
const std::vector<RecordRow>& CurrentRecord(TIBSQL& patient, TSourceWindow& window);
