#pragma once
// The copy block: the indicator rows of a test, up to kLargeBlockRows, copied by one
// statement that also tells how many rows it inserted, so that the server does the look-ups
// and the inserts of the whole test in one exchange. A larger test is copied by one block
// per kLargeBlockRows rows under one savepoint. A test whose block fails is copied row by
// row, which names the indicator of the failing row.

#include "ibx/transaction.h"
#include "transfer/analysis_copy.h"
#include "transfer/run_statements.h"

#include <cstddef>
#include <optional>
#include <vector>

/// The number of indicator rows the small copy block takes: most tests have fewer, and a
/// block of few slots costs the server less than a large one.
inline constexpr std::size_t kBlockRows = 16;
/// The number of indicator rows the large copy block takes, for the other tests.
inline constexpr std::size_t kLargeBlockRows = 64;

/// How a copy block goes.
struct BlockMode {
    bool dryRun = false;  ///< nothing is written: the rows that would be are asked instead
    bool explain = false; ///< the rows the block left out are named, at one more exchange
};

/// Copies a test that is not there yet, whose indicator rows are `rows`, by copy blocks, then
/// commits `patientSide` retaining. The test's rows are all written or none.
/// Returns what the copy did, or nothing when the test is to be copied row by row instead:
/// a failure that may be about one row (the row-by-row copy then names the indicator whose
/// row fails). A failure that ends the run is raised. A dry run asks the patient side's
/// dictionaries what the blocks would insert and commits nothing. `savepointSet` is set when
/// the test's savepoint was set (a test of more than one block), so that the caller undoes
/// the test after a failure that ends the run.
std::optional<AnalysisCopy> CopyAnalysisByBlock(TIBTransaction& patientSide, RunStatements& s,
                                                const AnalysisKey& analysis,
                                                const std::vector<IndicatorRow>& rows,
                                                BlockMode mode, bool& savepointSet);
