#pragma once
// The comparison of the record with the laboratory that a run makes over the days it covers
// (TransferOptions::CompareWithRecord): the copy is insert only, so a result corrected,
// moved or removed in the laboratory after its test was copied would otherwise stay in the
// record without a word. It reads and never writes:
//
// - a test the record holds already is compared indicator code by indicator code with what a
//   copy of it would write today (the same indicator query, the same first dictionary rows),
//   its record rows read ahead for several tests at once (transfer/read_ahead.h);
// - the record's tests of the covered days whose card, type code and day the laboratory lists
//   no test for are found from the record's side once the test list is done.
//
// A test the run copies itself agrees by construction and is not compared.

#include "transfer/connections.h"
#include "transfer/read_ahead.h"
#include "transfer/run_statements.h"
#include "transfer/source_window.h"
#include "transfer/transfer.h"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

/// The comparison of one run. Its statements run on the run's statement objects: the
/// record's rows on the patient-side one (in the patient-side transaction), the laboratory's
/// on the indicator one.
class TReconciliation {
public:
    /// For a run over the days of `options`, whose laboratory dictionaries are `labKeys` (kept
    /// by reference: they live as long as the run). A run of the laboratory server's day asks
    /// that day here, on the laboratory's indicator object, before the test list is set: the
    /// record's side is then read for that day.
    TReconciliation(RunStatements& s, const TransferOptions& options, const LabKeys& labKeys);

    /// A test of the laboratory's list: the record's tests of its card, type code and day are
    /// not taken for tests the laboratory does not list.
    void Listed(const AnalysisKey& test);
    /// The run wrote rows of the test: its card, type code and day are not compared again.
    void Written(const AnalysisKey& test);

    /// Compares the current test of `window`, which the record holds (`examined` says
    /// Present, or LateResults after the run added results to it): on a disagreement its
    /// outcome becomes the disagreement's and its message names the indicators. A card, type
    /// code and day compared or written before in this run is not compared again, nor is a
    /// test to which a dry run would add late results.
    void CompareHeld(TSourceWindow& window, ExaminedAnalysis& examined);

    /// The record's tests of the covered days that the laboratory lists no test for, as
    /// outcome NotInLaboratory; type names from `typeNames`. What the record holds is read
    /// now; a test that the run's list lacks is looked for once more in the laboratory as it
    /// stands now (in a short read-only transaction of its own), so that a test entered after
    /// the run's list was taken and copied meanwhile by another run is not reported.
    std::vector<ExaminedAnalysis> NotInLaboratory(TransferConnections& c,
                                                  const std::map<int, std::string>& typeNames);

private:
    /// A test's card, type code and day, ordered by day.
    using Key = std::tuple<decltype(TIBDate::date), int, int>;
    static Key KeyOf(const AnalysisKey& test) { return {test.day.date, test.nom, test.codis}; }

    /// Whether a copy would write the laboratory's rows of each type code and indicator code
    /// of the current test and of the tests after it whose rows are read: the first patient
    /// dictionary row with the code has a key, as the copy's look-ups find it. Asked once a
    /// run for each code, several codes in one statement.
    void AskCodes(TSourceWindow& window);
    bool Writable(const std::map<int, bool>& known, int code) const;

    RunStatements& s_;
    const LabKeys& labKeys_;
    TransferOptions days_; ///< the covered days as a period or a list of days
    std::set<Key> listed_, handled_;
    std::map<int, bool> types_, indicators_;
    bool dryRun_ = false;
};

/// Runs each statement that a comparison runs on the patient side, with parameters that find
/// no result, on `patient` in its transaction: the server itself then says whether the rights
/// in effect allow the comparison's reads (a failure is raised). The laboratory's side reads
/// with the copy's own statements.
void ProveReconciliationReads(TIBSQL& patient);
