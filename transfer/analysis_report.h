#pragma once
// The report of a run: one CSV line per examined test, for a person with a spreadsheet and
// for a script alike. It knows the outcomes as plain values and nothing of the databases.

#include "transfer/analysis_outcome.h"

#include <string>
#include <string_view>

/// The report's first line, with its line end.
extern const char* const kAnalysisReportHeader;

/// One CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, a
/// quote doubled inside quotes; any other text as it is.
std::string CsvField(std::string_view text);

/// A text field of the report (a type name, reasons, a message): CsvField of the text, with a
/// single quote in front when the text starts with what a spreadsheet takes for the start of
/// a formula (=, +, -, @, a tab, CR), so that opening the report never runs one.
std::string CsvTextField(std::string_view text);

/// The report's line for one examined test, with its line end: day, card, type code, type
/// name (WIN1251 bytes as UTF-8), outcome, rows written, rows skipped, the reasons with their
/// indicator codes, and a message (which initials differ, the server's message, or a few
/// words on the outcome).
std::string AnalysisReportLine(const ExaminedAnalysis& analysis);

/// "skipped: no card 3, initials 1": every outcome with a count above 0 other than those the
/// summary counts itself (copied, late results, failed, the disagreements), in the order of
/// AnalysisOutcome; empty when there is none.
std::string SkippedCountsText(const OutcomeCounts& counts);

/// The report of one run, written to a file descriptor as the run examines its tests. Lines
/// are gathered in memory and written in large pieces, so a report costs a run next to
/// nothing. A report that cannot be written never ends a run: the first failure is kept,
/// later lines are dropped, and Finish returns the failure as a warning.
class AnalysisReport {
public:
    /// A report into fd, named `shown` in its warnings (a path, "standard output"). The
    /// header line is written at once, so that a sink that takes nothing shows at the start
    /// (Failed). With ownsFd the report closes fd in Finish, after flushing a regular file to
    /// disk, or in its destructor; otherwise the caller closes it after Finish.
    AnalysisReport(int fd, std::string shown, bool ownsFd = false);
    ~AnalysisReport();
    AnalysisReport(AnalysisReport&& other) noexcept;
    AnalysisReport& operator=(AnalysisReport&& other) noexcept;
    AnalysisReport(const AnalysisReport&) = delete;
    AnalysisReport& operator=(const AnalysisReport&) = delete;

    /// Adds the line of one examined test; fit for TransferOptions::OnTestExamined.
    void Add(const ExaminedAnalysis& analysis) noexcept;

    /// Writes what is still gathered (and closes an owned fd) and returns the warning
    /// "report not written: SHOWN: REASON (...)", or the empty text when every line is in the
    /// sink. A second call returns the same.
    std::string Finish() noexcept;

    /// Some line could not be written (or gathered); Finish tells why.
    bool Failed() const noexcept { return !problem_.empty(); }
    /// The name given to the constructor.
    const std::string& Shown() const noexcept { return shown_; }

private:
    void Write() noexcept;
    void Fail(int error) noexcept;
    void Fail(std::string_view reason) noexcept;
    void CloseOwned() noexcept;

    int fd_ = -1;
    bool ownsFd_ = false;
    bool finished_ = false;
    std::string shown_;
    std::string pending_;  ///< lines gathered, not yet written
    long linesAdded_ = 0;  ///< test lines handed to Add
    long linesInSink_ = 0; ///< test lines written whole before any failure
    long linesPending_ = 0;
    std::string problem_; ///< the first failure's reason; empty while none
};
