#pragma once
// The report of a run: one CSV line per examined test, for a person with a spreadsheet and
// for a script alike. It knows the outcomes as plain values and nothing of the databases.

#include "platform/pending_file.h"
#include "transfer/analysis_outcome.h"

#include <functional>

#include <string>
#include <string_view>

/// The report's first line, with its line end.
extern const char* const kAnalysisReportHeader;

/// A text of the databases (a name, a server's message) on one line of any output a run writes
/// (the report, standard error, the journal): its line breaks joined by "; ", other control
/// bytes made blanks.
std::string OneLineText(std::string_view text);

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

/// Gives a report's complete file its final name; returns why it could not, or the empty text.
using ReportPlacement = std::function<std::string(platform::PendingFile& file)>;

/// The report of one run, written as the run examines its tests: each test's line is written
/// when the test is decided, so that a run that is killed leaves the lines of what it did. A
/// report that cannot be written never ends a run: the first failure is kept, later lines are
/// dropped, and Finish returns the failure as a warning.
class AnalysisReport {
public:
    /// A report streamed into fd (standard output), named `shown` in its warnings. The header
    /// line is written at once, so that a sink that takes nothing shows at the start
    /// (Failed). With ownsFd the report closes fd in Finish, after flushing a regular file to
    /// disk, or in its destructor; otherwise the caller closes it after Finish.
    AnalysisReport(int fd, std::string shown, bool ownsFd = false);
    /// A report into `file`, a file made for it beside its place under a temporary name that
    /// says it is unfinished, named `shown` in warnings (empty: the file's own name, the
    /// temporary one until it is in place). Finish gives the complete file its
    /// place through `place`; a report never finished (its run ended by an error, or killed)
    /// stays under the temporary name, and whatever held the place before stays as it was.
    AnalysisReport(platform::PendingFile file, std::string shown, ReportPlacement place);
    ~AnalysisReport();
    AnalysisReport(AnalysisReport&& other) noexcept;
    AnalysisReport& operator=(AnalysisReport&& other) noexcept;
    AnalysisReport(const AnalysisReport&) = delete;
    AnalysisReport& operator=(const AnalysisReport&) = delete;

    /// Adds the line of one examined test and writes it; fit for
    /// TransferOptions::OnTestExamined.
    void Add(const ExaminedAnalysis& analysis) noexcept;

    /// Ends the report (closes an owned fd; puts a file in its place) and returns the warning
    /// "report not written: SHOWN: REASON (...)", or the empty text when every line is in
    /// the sink and a file is in its place. A second call returns the same.
    std::string Finish() noexcept;

    /// Some line could not be written (or gathered); Finish tells why.
    bool Failed() const noexcept { return !problem_.empty(); }
    /// The name given to the constructor, or the file's own name.
    const std::string& Shown() const noexcept { return shown_.empty() ? file_.Path() : shown_; }
    /// The file that holds the lines while the report is not in place; empty for a stream
    /// and once the file is in place.
    std::string Unfinished() const { return file_.Placed() ? std::string() : file_.Path(); }

private:
    bool Write() noexcept;
    void Fail(int error) noexcept;
    void Fail(std::string_view reason) noexcept;
    void CloseOwned() noexcept;
    void PutInPlace() noexcept;
    std::string Warning() const;

    int fd_ = -1;
    bool ownsFd_ = false;
    bool finished_ = false;
    std::string shown_;
    platform::PendingFile file_;
    ReportPlacement place_;
    std::string pending_;      ///< the line being written
    long linesAdded_ = 0;      ///< test lines handed to Add
    long linesInSink_ = 0;     ///< test lines written whole before any failure
    std::string problem_;      ///< the first failure's reason; empty while none
    std::string placeProblem_; ///< why a complete file could not be put in place
};
