/*
 * Tallies the outcome of each examined test and turns the tallies into the end message's details.
 * RunCounts::Add sorts one test at a time into the counters; RunDetailsText only reads them, so it
 * belongs after the last Add. The groups overlap: a listed test that disagrees is counted in
 * Disagreements and again in Copied or NotCopied.
 */
#include "run_details.h"

#include <QStringList>

namespace {

/// "already there 2, no card 1": the counts above 0 in the order of AnalysisOutcome.
QString CountsText(const OutcomeCounts& counts) {
    QStringList parts;
    for (std::size_t index = 0; index < kAnalysisOutcomes; ++index) {
        const auto outcome = static_cast<AnalysisOutcome>(index);
        if (counts[outcome] > 0)
            parts << QString::fromUtf8(OutcomeWords(outcome)) + ' ' +
                         QString::number(counts[outcome]);
    }
    return parts.join(QStringLiteral(", "));
}

long Total(const OutcomeCounts& counts) {
    long total = 0;
    for (const long count : counts.Count)
        total += count;
    return total;
}

/// "4 (already there 2, ...)", or "0".
QString WithReasons(const OutcomeCounts& counts) {
    const long total = Total(counts);
    return total == 0 ? QStringLiteral("0")
                      : QString::number(total) + QStringLiteral(" (") + CountsText(counts) + ')';
}

} // namespace

// Past the early return a test raises Listed and exactly one of Copied and NotCopied, so those two
// add up to Listed.
void RunCounts::Add(const ExaminedAnalysis& examined) {
    // Found from the record's side, not in the period's list of tests.
    if (examined.Outcome == AnalysisOutcome::NotInLaboratory) {
        Disagreements.Add(examined.Outcome);
        return;
    }
    ++Listed;
    if (IsDisagreement(examined.Outcome))
        Disagreements.Add(examined.Outcome);
    if (examined.RowsWritten > 0) {
        ++Copied;
        RowsWritten += examined.RowsWritten;
    } else {
        // A disagreeing test without new rows is filed as Present: Listed, Disagreements and
        // NotCopied each grow by 1.
        NotCopied.Add(IsDisagreement(examined.Outcome) ? AnalysisOutcome::Present
                                                       : examined.Outcome);
    }
}

QString RunDetailsText(const RunCounts& counts) {
    return QStringLiteral("Tests of the period: %1\nCopied: %2 (%3 rows)\nNot copied: %4\n"
                          "Disagreements with the laboratory: %5")
        .arg(counts.Listed)
        .arg(counts.Copied)
        .arg(counts.RowsWritten)
        .arg(WithReasons(counts.NotCopied))
        .arg(Total(counts.Disagreements) == 0 ? QStringLiteral("none")
                                              : WithReasons(counts.Disagreements));
}
