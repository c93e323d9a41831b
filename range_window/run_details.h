#pragma once
// The details of the end message "OK!": what the run did with the period's tests, and where
// the record disagrees with the laboratory, counted from what the run tells of each test.

#include "transfer/analysis_outcome.h"

#include <QString>

/// What one run did, as the end message's details tell it.
struct RunCounts {
    long Listed = 0;      ///< tests the period lists
    long Copied = 0;      ///< tests rows were written of
    long RowsWritten = 0; ///< rows written
    /// The listed tests of which no row was written, by outcome; a test held already counts
    /// as "already there" whether or not it disagrees.
    OutcomeCounts NotCopied;
    OutcomeCounts Disagreements; ///< the tests on which record and laboratory disagree

    /// Counts one test the run tells of; fit for TransferOptions::OnTestExamined.
    void Add(const ExaminedAnalysis& examined);
};

/// The details, one line each: the tests listed, copied (with their rows), not copied and
/// why, and the disagreements found; in the words of the outcome table.
QString RunDetailsText(const RunCounts& counts);
