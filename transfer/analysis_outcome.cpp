/*
 * Holds the wording for every test outcome in one constant table and hands out pieces of it by
 * outcome. The outcome's numeric value is the row index, so the order of the rows must match the
 * order of the enumerators. The accessors below only read the table and return pointers to string
 * literals, which stay valid for the whole program and are not to be freed. The report, its
 * summary line and the help texts therefore draw on the same row for an outcome.
 */
#include "transfer/analysis_outcome.h"

namespace {

// One row of the table. The first three members need a text in every row, since their accessors
// return them without a null check; only the last may be left out.
struct OutcomeText {
    // AnalysisReportLine puts this into the CSV line without quoting, so it must hold no comma,
    // quote or line break.
    const char* name;             ///< the word of reports and metrics
    // SkippedCountsText follows this with the count, as in "skipped: no card 3, initials 1", so it
    // has to read well before a number.
    const char* words;            ///< the summary line's words
    // Also the report's message for an outcome that brings none of its own, except Copied and
    // Initials, so it must make sense outside the help as well.
    const char* help;             ///< --help's words
    // Needed where the page wants markup or fuller wording. A row without it, such as bad-card,
    // has its help text read as scdoc, where asterisks and underscores are markup.
    const char* manual = nullptr; ///< the manual page's words (scdoc); nullptr: help
};

// In the order of AnalysisOutcome. Adding an outcome: a value there, a row here, and the test
// that decides it; --help and the manual page follow from the row.
constexpr OutcomeText kOutcomeTexts[kAnalysisOutcomes] = {
    {"copied", "copied",
     "rows written (a dry run: rows it would write; --verify: the record lacks the test, and a "
     "run copies it)",
     "rows written (a dry run: rows it would write; *--verify*: the record lacks the test, and "
     "a run copies it); *skipped* names the rows left out: \"indicator code not above 0\", "
     "\"not in the patient dictionary\", \"NULL key\", with their codes."},
    {"late-results", "late results", "results added to a test already copied (CopyLateResults=yes)",
     "results added to a test already copied (*CopyLateResults*=yes)."},
    {"present", "already there",
     "the patient database holds this type for the card and day, with the laboratory's "
     "results; nothing is copied again"},
    {"no-card", "no card",
     "no card with this number: check the number the laboratory entered, or open the card; "
     "then copy the day again (--from DAY --to DAY, or LookBackDays)",
     "no card with this number: check the number the laboratory entered, or open the card; "
     "then copy the day again (*--from* _DAY_ *--to* _DAY_, or *LookBackDays*)."},
    {"initials", "initials",
     "the card's surname, first name or patronymic begins with another letter (the message "
     "says which): correct the name on the card or in the laboratory, then copy the day "
     "again",
     "a card with this number whose surname, first name or patronymic begins with another "
     "letter (the message says which): correct the name on the card or in the laboratory, "
     "then copy the day again."},
    {"bad-card", "bad card", "the laboratory's card number is empty, 0 or negative"},
    {"bad-type", "bad type", "the laboratory's type code is empty, 0 or negative"},
    {"type-unknown", "type unknown",
     "the patient database has no usable test type with this code: add it there, then copy "
     "the day again",
     "the patient database has no usable test type with this code (no row, or a NULL key): "
     "add the code on the patient side, then copy the day again."},
    {"indicators-unknown", "indicators unknown",
     "none of the indicators is in the patient dictionary: add their codes there, then copy "
     "the day again",
     "results are there, but none of their indicator codes is in the patient dictionary: add "
     "the codes, then copy the day again."},
    {"no-results", "no results",
     "no result is entered yet: a run that covers the day once it is entered copies it "
     "(LookBackDays)",
     "no result has a value yet: a run that covers the day once it is entered copies it "
     "(*LookBackDays*)."},
    {"failed", "failed",
     "the patient database refused a row (the message says why); nothing of the test was "
     "kept, and the next nightly run tries again",
     "the patient database refused a row (the message says why); nothing of the test was "
     "kept, and the next nightly run tries the day again."},
    {"lab-type-unknown", "laboratory type unknown",
     "--card only: the laboratory's own dictionary lacks the test's type, so no run lists it: "
     "add the type there",
     "(*--card* only) the laboratory's own type dictionary lacks the test's type, so no run "
     "lists it: add the type in the laboratory."},
    {"values-differ", "values differ",
     "the record holds the test, but the value of a result differs from the laboratory's (the "
     "message names the indicator codes and both values): find which is right and correct it "
     "by hand; a run never changes the record"},
    {"results-extra", "results extra",
     "the record holds results of the test that the laboratory no longer has (removed there, "
     "or entered by hand; the message names the indicator codes): remove them from the record "
     "by hand if they are wrong"},
    {"results-missing", "results missing",
     "the record holds the test without some results the laboratory has (the message names "
     "the indicator codes): enter them, or copy the day with CopyLateResults=yes",
     "the record holds the test without some results the laboratory has (entered there after "
     "the test was copied; the message names the indicator codes): enter them, or copy the "
     "day with *CopyLateResults*=yes."},
    {"not-in-laboratory", "not in laboratory",
     "the record holds results for this card, type code and day, but the laboratory lists no "
     "such test (moved to another card, removed, or entered by hand): ask the laboratory, and "
     "remove them from the record by hand if they belong to another patient",
     "the record holds results for this card, type code and day, but the laboratory lists no "
     "such test (moved to another card, removed, or entered by hand; the message says how "
     "many): ask the laboratory, and remove them from the record by hand if they belong to "
     "another patient."},
};

} // namespace

// The argument must be one of the enumerators, because it becomes an array index as it is; the
// same holds for the three functions that follow.
const char* OutcomeName(AnalysisOutcome outcome) noexcept {
    // NoCard has the value 3, for example, and so picks the fourth row, "no-card".
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].name;
}

const char* OutcomeWords(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].words;
}

// The text comes as one unwrapped paragraph; MessageText copies it into a string before changing
// it.
const char* OutcomeHelp(AnalysisOutcome outcome) noexcept {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)].help;
}

const char* OutcomeManual(AnalysisOutcome outcome) noexcept {
    const OutcomeText& text = kOutcomeTexts[static_cast<std::size_t>(outcome)];
    // Copied has a text of its own with the option names marked up, while Present has none and
    // gives its help text, so the result is never null as long as each row has help.
    return text.manual != nullptr ? text.manual : text.help;
}
