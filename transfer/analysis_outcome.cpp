#include "transfer/analysis_outcome.h"

namespace {

struct OutcomeText {
    const char* name;
    const char* words;
    const char* help;
};

// In the order of AnalysisOutcome.
constexpr OutcomeText kOutcomeTexts[kAnalysisOutcomes] = {
    {"copied", "copied", "rows written (a dry run: rows it would write)"},
    {"late-results", "late results",
     "results added to a test already copied\n"
     "(CopyLateResults=yes)"},
    {"present", "already there",
     "the patient database holds this type for the card and\n"
     "day; nothing is copied again"},
    {"no-card", "no card",
     "no card with this number: check the number the\n"
     "laboratory entered, or open the card; then copy the\n"
     "day again (--from DAY --to DAY, or LookBackDays)"},
    {"initials", "initials",
     "the card's surname, first name or patronymic begins\n"
     "with another letter (the message says which): correct\n"
     "the name on the card or in the laboratory, then copy\n"
     "the day again"},
    {"bad-card", "bad card", "the laboratory's card number is empty, 0 or negative"},
    {"bad-type", "bad type", "the laboratory's type code is empty, 0 or negative"},
    {"type-unknown", "type unknown",
     "the patient database has no usable test type with\n"
     "this code: add it there, then copy the day again"},
    {"indicators-unknown", "indicators unknown",
     "none of the indicators is in the patient dictionary:\n"
     "add their codes there, then copy the day again"},
    {"no-results", "no results",
     "no result is entered yet: a run that covers the day\n"
     "once it is entered copies it (LookBackDays)"},
    {"failed", "failed",
     "the patient database refused a row (the message says\n"
     "why); nothing of the test was kept, and the next\n"
     "nightly run tries again"},
    {"lab-type-unknown", "laboratory type unknown",
     "--card only: the laboratory's own dictionary lacks the\n"
     "test's type, so no run lists it: add the type there"},
};

} // namespace

const char* OutcomeName(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].name;
}

const char* OutcomeWords(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].words;
}

const char* OutcomeHelp(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].help;
}
