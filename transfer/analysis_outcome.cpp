#include "transfer/analysis_outcome.h"

namespace {

struct OutcomeText {
    const char* name;
    const char* words;
};

// In the order of AnalysisOutcome.
constexpr OutcomeText kOutcomeTexts[kAnalysisOutcomes] = {
    {"copied", "copied"},
    {"late-results", "late results"},
    {"present", "already there"},
    {"no-card", "no card"},
    {"initials", "initials"},
    {"bad-card", "bad card"},
    {"bad-type", "bad type"},
    {"type-unknown", "type unknown"},
    {"indicators-unknown", "indicators unknown"},
    {"no-results", "no results"},
    {"failed", "failed"},
    {"lab-type-unknown", "laboratory type unknown"},
};

} // namespace

const char* OutcomeName(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].name;
}

const char* OutcomeWords(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].words;
}
