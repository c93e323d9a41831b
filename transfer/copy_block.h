#pragma once
// The copy block: all indicator rows of a test, up to kBlockRows, copied by one
// INSERT ... SELECT, so that the server does the look-ups and the inserts of the whole test
// in one exchange. A test it cannot take is copied row by row.

#include "ibx/transaction.h"
#include "transfer/analysis_copy.h"
#include "transfer/run_statements.h"

#include <cstddef>
#include <optional>

/// The number of indicator rows one copy block takes; a test with more is copied row by row.
inline constexpr std::size_t kBlockRows = 16;

/// How a copy block goes.
struct BlockMode {
    bool dryRun = false;  ///< nothing is written: the rows that would be are asked instead
    bool explain = false; ///< the rows the block left out are named, at one more exchange
};

/// Copies a test that is not there yet by one copy block, then commits `patientSide`
/// retaining. The indicator query has been set on `s.indicators` and is executed here. The
/// one statement leaves either all of the test's rows or none, so it needs no savepoint.
/// Returns what the copy did, or nothing when the test is to be copied row by row instead:
/// more rows than a block takes, or a failure that may be about one row (the row-by-row copy
/// then names the indicator whose row fails). A failure that ends the run is raised. A dry
/// run asks the patient side's dictionaries what the block would insert and commits nothing.
std::optional<AnalysisCopy> CopyAnalysisByBlock(TIBTransaction& patientSide, RunStatements& s,
                                                const AnalysisKey& analysis, BlockMode mode);
