#pragma once
// What copying one test's indicator rows did, whichever path copied them, and the row-by-row
// copy: the path that takes any test, names the indicator of a failing row, and adds late
// results to a test already there.

#include "transfer/analysis_outcome.h"
#include "transfer/run_statements.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

/// What the patient's type dictionary gave for the test's type code.
enum class TypeKeyFound {
    NotAsked, ///< no row of the test reached the type look-up
    Found,
    Missing, ///< no type with the code
    Null,    ///< the first type with the code has a NULL key
};

/// What the copy of one test did with its indicator rows.
struct AnalysisCopy {
    int rowsListed = 0;  ///< indicator rows with a value that the indicator query delivered
    int rowsWritten = 0; ///< rows inserted; a dry run: rows that would be inserted
    int rowsPresent = 0; ///< late results only: rows the patient database holds already
    std::vector<SkippedRow> skipped; ///< rows left out for their indicator
    TypeKeyFound typeKey = TypeKeyFound::NotAsked;
};

/// How the row-by-row copy goes.
struct RowCopyMode {
    bool onlyMissing = false; ///< late results: a result the patient database holds is left out
    bool dryRun = false;      ///< nothing is inserted; the rows that would be are counted
};

/// The row-by-row copy of one test's indicator rows, one row at a time.
class RowByRowCopy {
public:
    RowByRowCopy(RunStatements& s, int nom, RowCopyMode mode) : s_(s), nom_(nom), mode_(mode) {}

    /// Copies the row the indicator query stands on, when both its codes are above 0 and are
    /// known on the patient side with keys that are not NULL; otherwise inserts nothing. The
    /// row's fate is recorded in `copy`.
    void CopyRow(AnalysisCopy& copy);

private:
    /// Whether the patient database (this transaction's own rows included, and in a dry run
    /// the rows it would have inserted) holds a result of the keys and day.
    bool ResultPresent(const std::string& typeKey, const std::string& indicatorKey,
                       const TIBDate& day);

    RunStatements& s_;
    int nom_;
    RowCopyMode mode_;
    /// A dry run's would-be rows of late results, as (type key, indicator key).
    std::set<std::pair<std::string, std::string>> wouldWrite_;
};
