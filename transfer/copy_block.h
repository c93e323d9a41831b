#pragma once
// The copy block: the indicator rows of a test, up to kLargestBlockRows, copied and committed
// by one statement that also tells how many rows it inserted, so that the server does the
// look-ups, the inserts and the commit of the whole test in one exchange. A larger test is
// copied by one block per kLargestBlockRows rows under one savepoint, then committed. A test
// whose block fails is copied row by row, which names the indicator of the failing row.

#include "ibx/transaction.h"
#include "transfer/analysis_copy.h"
#include "transfer/run_statements.h"

#include <cstddef>
#include <optional>
#include <vector>

/// The numbers of indicator rows the copy blocks take, smallest first: a test is copied by
/// the smallest that holds its rows, since every slot is a parameter sent and read whether
/// it is used or not. Most tests have at most 16 rows.
inline constexpr std::size_t kBlockSizes[] = {16, 64, 256};
/// The most rows one block takes; a larger test is copied in parts of this many.
inline constexpr std::size_t kLargestBlockRows = 256;

/// How a copy block goes.
struct BlockMode {
    bool dryRun = false;  ///< nothing is written: the rows that would be are asked instead
    bool explain = false; ///< the rows the block left out are named, at one more exchange
};

/// Copies a test that is not there yet, whose indicator rows are `rows`, by copy blocks, and
/// commits it: a test of one block in the block's own (autonomous) transaction, a larger one
/// by committing `patientSide` retaining. The test's rows are all written or none.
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
