#include "transfer/analysis_outcome.h"

namespace {

struct OutcomeText {
    const char* name;
    const char* words;
    const char* help;
};

// In the order of AnalysisOutcome.
constexpr OutcomeText kOutcomeTexts[kAnalysisOutcomes] = {
    {"copied", "copied",
     "rows written (a dry run: rows it would write; --verify:\n"
     "the record lacks the test, and a run copies it)"},
    {"late-results", "late results",
     "results added to a test already copied\n"
     "(CopyLateResults=yes)"},
    {"present", "already there",
     "the patient database holds this type for the card and\n"
     "day, with the laboratory's results; nothing is copied\n"
     "again"},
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
    {"values-differ", "values differ",
     "the record holds the test, but the value of a result\n"
     "differs from the laboratory's (the message names the\n"
     "indicator codes and both values): find which is right\n"
     "and correct it by hand; a run never changes the record"},
    {"results-extra", "results extra",
     "the record holds results of the test that the\n"
     "laboratory no longer has (removed there, or entered by\n"
     "hand; the message names the indicator codes): remove\n"
     "them from the record by hand if they are wrong"},
    {"results-missing", "results missing",
     "the record holds the test without some results the\n"
     "laboratory has (the message names the indicator\n"
     "codes): enter them, or copy the day with\n"
     "CopyLateResults=yes"},
    {"not-in-laboratory", "not in laboratory",
     "the record holds results for this card, type code and\n"
     "day, but the laboratory lists no such test (moved to\n"
     "another card, removed, or entered by hand): ask the\n"
     "laboratory, and remove them from the record by hand if\n"
     "they belong to another patient"},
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
