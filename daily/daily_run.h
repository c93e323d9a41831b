#pragma once
// The daily run: the laboratory server's current day, copied once, unattended.

#include "daily/dm.h"
#include "transfer/transfer.h"

#include <iosfwd>
#include <string>

/// The options of the daily run: the server's current day, surname and first-name initials.
/// Each test whose copy failed is written as one line to `failures`.
TransferOptions DailyTransferOptions(std::ostream& failures, int& failedTests);

/// One line for a test whose copy failed, in UTF-8, ending in a newline.
std::string FailedTestLine(const TestFailure& failure);

/// OpenConnections, TransferAnalyses with the daily options, CloseConnections. Returns the
/// number of tests whose copy failed (each reported on `failures`); any other failure is
/// raised to the caller.
int DailyRun(TDM& dm, std::ostream& failures);
