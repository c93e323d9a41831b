#pragma once
// What a run decided about each laboratory test it examined, in words a ward can be told:
// copied, already there, or skipped and why. Plain values, so that the report and the
// metrics know nothing of the databases.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

/// The outcome of one examined test. Every test the source query lists gets exactly one.
enum class AnalysisOutcome {
    Copied,            ///< rows written (a dry run: rows it would write)
    LateResults,       ///< results added to a test the patient database held (CopyLateResults)
    Present,           ///< the patient database holds the test already; nothing written
    NoCard,            ///< no card with the test's number
    Initials,          ///< a card with that number whose initials differ
    BadCard,           ///< the card number is not above 0
    BadType,           ///< the type code is not above 0
    TypeUnknown,       ///< the patient dictionary has no usable key for the type code
    IndicatorsUnknown, ///< results there, yet none of them has an indicator the patient side knows
    NoResults,         ///< no result with a value yet
    Failed,            ///< the copy failed and was undone; Message holds the server's text
    LabTypeUnknown, ///< left out of the test list: the laboratory's own dictionary lacks its type
    // What a comparison of the record with the laboratory finds (TransferOptions::
    // CompareWithRecord); each is a disagreement (IsDisagreement).
    ValuesDiffer,    ///< held in both, and a result's value differs
    ResultsExtra,    ///< held in both, and the record holds results the laboratory no longer has
    ResultsMissing,  ///< held in both, and the record lacks results the laboratory has
    NotInLaboratory, ///< the record holds results for a card, type code and day the laboratory
                     ///< lists no test for
};

/// How many outcomes there are, for tables indexed by AnalysisOutcome.
inline constexpr std::size_t kAnalysisOutcomes =
    static_cast<std::size_t>(AnalysisOutcome::NotInLaboratory) + 1;

/// Whether the outcome is a disagreement of the record with the laboratory that a comparison
/// found: ValuesDiffer, ResultsExtra, ResultsMissing or NotInLaboratory.
constexpr bool IsDisagreement(AnalysisOutcome outcome) noexcept {
    return outcome == AnalysisOutcome::ValuesDiffer || outcome == AnalysisOutcome::ResultsExtra ||
           outcome == AnalysisOutcome::ResultsMissing ||
           outcome == AnalysisOutcome::NotInLaboratory;
}

/// The outcome's word in reports and metrics: "copied", "late-results", "no-card", ...
const char* OutcomeName(AnalysisOutcome outcome) noexcept;
/// The outcome as a summary line counts it: "no card", "type unknown", ...
const char* OutcomeWords(AnalysisOutcome outcome) noexcept;
/// What the outcome means and what staff do about it, for --help: one paragraph, wrapped where
/// it is printed.
const char* OutcomeHelp(AnalysisOutcome outcome) noexcept;
/// The same for the manual page, in scdoc's markup.
const char* OutcomeManual(AnalysisOutcome outcome) noexcept;

/// Why one indicator result of a test that was examined for copying was not written.
enum class RowSkip {
    CodeNotAboveZero, ///< the indicator code is 0, NULL or below
    NotInDictionary,  ///< the patient's indicator dictionary has no row with the code
    NullKey,          ///< the patient dictionary's first row with the code has a NULL key
};

/// One indicator result left out, with its indicator code.
struct SkippedRow {
    RowSkip Reason = RowSkip::NotInDictionary;
    int Code = 0;
};

/// Which initials of a card of the test's number differ from the laboratory's (Initials).
struct InitialsDiffer {
    bool Surname = false;
    bool FirstName = false;
    bool Patronymic = false; ///< compared only by a run that matches the patronymic
};

/// One examined test, handed to TransferOptions::OnTestExamined once its outcome is decided.
struct ExaminedAnalysis {
    int Nom = 0;                       ///< the card number
    int Codis = 0;                     ///< the type code
    std::chrono::year_month_day Day{}; ///< the test's day
    /// The laboratory's name of the test type, as WIN1251 bytes; empty when unknown.
    std::string TypeName;
    AnalysisOutcome Outcome = AnalysisOutcome::Copied;
    int RowsWritten = 0; ///< rows inserted and committed; a dry run: rows it would insert
    std::vector<SkippedRow> SkippedRows; ///< results not written (Copied, LateResults, ...)
    InitialsDiffer Initials;             ///< Initials only
    /// Failed: the server's message; a few other outcomes say why in words of their own
    /// (a type unknown, a type without a code). Otherwise empty.
    std::string Message;
};

/// How many tests of a run got each outcome.
struct OutcomeCounts {
    std::array<long, kAnalysisOutcomes> Count{};

    void Add(AnalysisOutcome outcome) noexcept { ++Count[static_cast<std::size_t>(outcome)]; }
    long operator[](AnalysisOutcome outcome) const noexcept {
        return Count[static_cast<std::size_t>(outcome)];
    }
};
