#pragma once
// What the laboratory's own type dictionary says, for the report of a run: the type names,
// and the tests of one card that the test list leaves out because their type is missing.

#include "ibx/sql.h"
#include "transfer/analysis_outcome.h"
#include "transfer/transfer.h"

#include <map>
#include <string>
#include <vector>

/// The laboratory's type names by code (WIN1251 bytes; the first row of a code; a type whose
/// code is NULL has none). Names are only shown, so a dictionary without them reads as none
/// (empty), and the run goes on.
std::map<int, std::string> ReadLabTypeNames(TIBSQL& laboratory);

/// The tests of `card` on the days of the options' date filter whose type the laboratory's
/// dictionary lacks, as outcome LabTypeUnknown (type code 0: it has none).
std::vector<ExaminedAnalysis> LabTypeUnknownTests(TIBSQL& laboratory,
                                                  const TransferOptions& options, int card);
