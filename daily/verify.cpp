/*
 * Counts the examined tests that do not agree with the laboratory and words the counts into one
 * warning line. While a run goes on, the hook from VerifyHook fills the caller's tally; afterwards
 * DisagreementLine reads that tally or, given none, the outcome's summary. The two ways select
 * differently: the hook counts whatever AgreesWithLaboratory rejects, the summary way only the
 * kinds IsDisagreement accepts.
 */
#include "daily/verify.h"

#include "transfer/iso_day.h"
#include "transfer/record_comparison.h"

#include <utility>

// Decided by exclusion: an outcome added to the enumeration later counts as not agreeing until it
// is named here.
bool AgreesWithLaboratory(AnalysisOutcome outcome) noexcept {
    return outcome == AnalysisOutcome::Present || outcome == AnalysisOutcome::NoResults;
}

long VerifyTally::Count() const noexcept {
    long count = 0;
    for (const long tests : Disagreeing.Count)
        count += tests;
    return count;
}

std::function<void(const ExaminedAnalysis&)>
VerifyHook(VerifyTally& tally, bool everyTest,
           std::function<void(const ExaminedAnalysis&)> report) {
    // The tally is captured by reference, so it must outlive the returned hook; `report` is moved
    // in and may be empty, and then tests are only counted.
    return [&tally, everyTest, report = std::move(report)](const ExaminedAnalysis& examined) {
        const bool agrees = AgreesWithLaboratory(examined.Outcome);
        if (!agrees)
            tally.Disagreeing.Add(examined.Outcome);
        if ((everyTest || !agrees) && report)
            report(examined);
    };
}

namespace {

/// "copied 1, values differ 2": the counts above 0 in the order of AnalysisOutcome.
std::string CountsText(const OutcomeCounts& counts) {
    std::string text;
    for (std::size_t index = 0; index < kAnalysisOutcomes; ++index) {
        // The index serves as the enumerator's value, so the outcomes must run from 0 without
        // gaps.
        const auto outcome = static_cast<AnalysisOutcome>(index);
        if (counts[outcome] <= 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::string(OutcomeWords(outcome)) + " " + std::to_string(counts[outcome]);
    }
    return text;
}

/// Where the tests are named: the reports, or the command that names them.
std::string WhereNamed(const DailyRunOutcome& outcome, const std::vector<std::string>& reports) {
    std::string names;
    for (const std::string& report : reports) {
        if (report.empty())
            continue;
        names += (names.empty() ? "" : " and ") + report;
    }
    if (!names.empty())
        return "each is named in the report (" + names + ")";
    // The first and last entries become the period's ends, so Days must be in ascending order.
    const std::string period = outcome.Days.empty() ? std::string("--from DAY --to DAY")
                                                    : "--from " + IsoDay(outcome.Days.front()) +
                                                          " --to " + IsoDay(outcome.Days.back());
    return "no report names them: DailyTransfer --verify " + period + " lists them";
}

} // namespace

std::string DisagreementLine(const DailyRunOutcome& outcome, const VerifyTally* tally,
                             const std::vector<std::string>& reports) {
    OutcomeCounts counts;
    if (tally) {
        counts = tally->Disagreeing;
    } else {
        // Kinds passed over here keep their initial count, which must be 0 for the total below to
        // hold.
        for (std::size_t index = 0; index < kAnalysisOutcomes; ++index)
            if (IsDisagreement(static_cast<AnalysisOutcome>(index)))
                counts.Count[index] = outcome.Summary.Outcomes.Count[index];
    }
    long tests = 0;
    for (const long count : counts.Count)
        tests += count;
    if (tests == 0)
        return {};
    // Counts of 1 and 2 give "3 tests (", then both kinds.
    return "DailyTransfer: the record disagrees with the laboratory on " + std::to_string(tests) +
           (tests == 1 ? " test (" : " tests (") + CountsText(counts) + "); " +
           WhereNamed(outcome, reports) + "\n";
}
