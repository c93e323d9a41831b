#pragma once
// Whether the record agrees with the laboratory about one test: the laboratory's results as
// a copy would write them, side by side with the results the record holds for the test's
// card, type code and day, indicator code by indicator code. Plain values, so that it can be
// judged without a database.

#include "transfer/analysis_outcome.h"

#include <string>
#include <string_view>
#include <vector>

/// One result as the comparison takes it: its indicator code, and its value as
/// ComparedValue makes it.
struct ComparedResult {
    int Code = 0;
    std::string Value; ///< WIN1251 bytes
};

/// A result value as the copy leaves it in the record, for comparing: the text without its
/// trailing blanks, which the server's own comparison of texts passes over too (a CHAR column
/// pads with them), and the empty text for NULL, which is what the copy writes for an empty
/// result.
std::string ComparedValue(std::string_view result);

/// How the record and the laboratory disagree about one indicator of a test.
enum class IndicatorDisagreement {
    ValueDiffers,    ///< both hold results of it, and their values differ
    LaboratoryLacks, ///< only the record holds results of it
    RecordLacks,     ///< only the laboratory holds results of it
};

/// One indicator on which the two sides disagree, with the values each holds of it (sorted;
/// more than one when a test holds several results of one indicator).
struct IndicatorDifference {
    int Code = 0;
    IndicatorDisagreement Kind = IndicatorDisagreement::ValueDiffers;
    std::vector<std::string> Record, Laboratory; ///< ComparedValue of each, WIN1251 bytes
};

/// What comparing one test found: nothing when the two sides agree.
struct ResultsComparison {
    std::vector<IndicatorDifference> Differences; ///< by indicator code

    bool Agrees() const noexcept { return Differences.empty(); }
    /// The test's outcome: Present when it agrees, else the first of ValuesDiffer,
    /// ResultsExtra and ResultsMissing that one of its indicators shows.
    AnalysisOutcome Outcome() const noexcept;
    /// The report's message, in UTF-8: "values differ: 201 (record 132, laboratory 99);
    /// results extra: 203; results missing: 202". Values are named only where they differ.
    std::string Message() const;
};

/// Compares the results a copy would write of the laboratory's test with those the record
/// holds for it. The same value held as often on both sides agrees, whatever the order.
ResultsComparison CompareResults(const std::vector<ComparedResult>& laboratory,
                                 const std::vector<ComparedResult>& record);

/// "values differ 1, not in laboratory 2": the count of each disagreement above 0, in the
/// order of AnalysisOutcome; empty when there is none.
std::string DisagreementCountsText(const OutcomeCounts& counts);
