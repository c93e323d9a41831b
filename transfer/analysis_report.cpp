// The report is written through a file descriptor and a buffer of our own rather than a
// std::ostream or a FILE*: a stream hides the system's reason for a failed write (errno is
// not part of its state), and a descriptor is what both sinks are anyway (standard output,
// and the file made with O_EXCL beside the report's place, platform/pending_file.h).
//
// Lines end in CRLF, as RFC 4180 defines the format: every spreadsheet and every CSV reader
// (Python's csv, R, LibreOffice, Excel) takes it, while a strict reader may refuse a bare LF.

#include "transfer/analysis_report.h"

#include "platform/file_io.h"
#include "platform/win1251.h"
#include "transfer/iso_day.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

const char* const kAnalysisReportHeader = "day,card,type code,type name,outcome,rows written,"
                                          "rows skipped,skipped reasons,message\r\n";

namespace {

constexpr const char* kLineEnd = "\r\n";

constexpr std::array<const char*, 3> kRowSkipWords = {
    "indicator code not above 0",
    "not in the patient dictionary",
    "NULL key",
};

/// "indicator code not above 0: 0; not in the patient dictionary: 507, 508", by reason in
/// the order of RowSkip, each reason's codes in the order the rows came.
std::string SkippedReasonsText(const std::vector<SkippedRow>& rows) {
    std::string text;
    for (std::size_t reason = 0; reason < kRowSkipWords.size(); ++reason) {
        std::string codes;
        for (const SkippedRow& row : rows) {
            if (static_cast<std::size_t>(row.Reason) != reason)
                continue;
            if (!codes.empty())
                codes += ", ";
            codes += std::to_string(row.Code);
        }
        if (codes.empty())
            continue;
        if (!text.empty())
            text += "; ";
        text += kRowSkipWords[reason];
        text += ": ";
        text += codes;
    }
    return text;
}

std::string InitialsText(const InitialsDiffer& differ) {
    std::string which;
    for (const auto& [differs, word] :
         {std::pair{differ.Surname, "surname"}, std::pair{differ.FirstName, "first name"},
          std::pair{differ.Patronymic, "patronymic"}}) {
        if (!differs)
            continue;
        if (!which.empty())
            which += ", ";
        which += word;
    }
    return which.empty() ? "the initials of the card differ" : "initials differ: " + which;
}

/// A copied test needs no word; any other outcome without a message of its own is explained
/// in the words --help uses, so the report and the help never disagree.
std::string MessageText(const ExaminedAnalysis& analysis) {
    if (analysis.Outcome == AnalysisOutcome::Initials)
        return InitialsText(analysis.Initials);
    if (!analysis.Message.empty())
        return OneLineText(platform::TextToUtf8(analysis.Message));
    if (analysis.Outcome == AnalysisOutcome::Copied)
        return {};
    std::string help = OutcomeHelp(analysis.Outcome);
    std::replace(help.begin(), help.end(), '\n', ' ');
    return help;
}

/// The name without the blanks a fixed-length column pads it with.
std::string_view WithoutTrailingBlanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

} // namespace

// So that every test keeps one line of the report, even in a plain text viewer, and one entry
// of the journal.
std::string OneLineText(std::string_view text) {
    std::string line;
    bool lineBreak = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            lineBreak = true;
            continue;
        }
        if (lineBreak && !line.empty())
            line += "; ";
        lineBreak = false;
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
    return line;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvTextField(std::string_view text) {
    // OWASP's advice against CSV injection: these are the characters a spreadsheet reads as
    // the start of a formula. Numbers never pass here, so a negative card stays a number.
    if (!text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        // Appended rather than concatenated: GCC 12 warns about "'" + text (-Wrestrict) at -O2.
        std::string guarded(1, '\'');
        guarded += text;
        return CsvField(guarded);
    }
    return CsvField(text);
}

std::string AnalysisReportLine(const ExaminedAnalysis& analysis) {
    std::string line = IsoDay(analysis.Day);
    line += ',';
    line += std::to_string(analysis.Nom);
    line += ',';
    line += std::to_string(analysis.Codis);
    line += ',';
    line += CsvTextField(
        OneLineText(platform::Win1251ToUtf8(WithoutTrailingBlanks(analysis.TypeName))));
    line += ',';
    line += OutcomeName(analysis.Outcome);
    line += ',';
    line += std::to_string(analysis.RowsWritten);
    line += ',';
    line += std::to_string(analysis.SkippedRows.size());
    line += ',';
    line += CsvTextField(SkippedReasonsText(analysis.SkippedRows));
    line += ',';
    line += CsvTextField(MessageText(analysis));
    return line + kLineEnd;
}

std::string SkippedCountsText(const OutcomeCounts& counts) {
    std::string text;
    for (std::size_t index = 0; index < kAnalysisOutcomes; ++index) {
        const auto outcome = static_cast<AnalysisOutcome>(index);
        if (outcome == AnalysisOutcome::Copied || outcome == AnalysisOutcome::LateResults ||
            outcome == AnalysisOutcome::Failed || IsDisagreement(outcome) || counts[outcome] <= 0)
            continue;
        text += text.empty() ? "skipped: " : ", ";
        text += OutcomeWords(outcome);
        text += ' ';
        text += std::to_string(counts[outcome]);
    }
    return text;
}

AnalysisReport::AnalysisReport(int fd, std::string shown, bool ownsFd)
    : fd_(fd), ownsFd_(ownsFd), shown_(std::move(shown)), pending_(kAnalysisReportHeader) {
    Write();
}

AnalysisReport::AnalysisReport(platform::PendingFile file, std::string shown, ReportPlacement place)
    : fd_(file.Fd()), shown_(std::move(shown)), file_(std::move(file)), place_(std::move(place)),
      pending_(kAnalysisReportHeader) {
    Write();
}

AnalysisReport::~AnalysisReport() {
    // Not finished: the run ended early, and a file keeps its unfinished name.
    if (!finished_)
        CloseOwned();
}

AnalysisReport::AnalysisReport(AnalysisReport&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ownsFd_(std::exchange(other.ownsFd_, false)),
      finished_(std::exchange(other.finished_, true)), shown_(std::move(other.shown_)),
      file_(std::move(other.file_)), place_(std::move(other.place_)),
      pending_(std::move(other.pending_)), linesAdded_(other.linesAdded_),
      linesInSink_(other.linesInSink_), problem_(std::move(other.problem_)),
      placeProblem_(std::move(other.placeProblem_)) {}

AnalysisReport& AnalysisReport::operator=(AnalysisReport&& other) noexcept {
    // The report held so far is ended as its destructor ends it, with `moved`.
    AnalysisReport moved(std::move(other));
    std::swap(fd_, moved.fd_);
    std::swap(ownsFd_, moved.ownsFd_);
    std::swap(finished_, moved.finished_);
    shown_.swap(moved.shown_);
    std::swap(file_, moved.file_);
    std::swap(place_, moved.place_);
    pending_.swap(moved.pending_);
    std::swap(linesAdded_, moved.linesAdded_);
    std::swap(linesInSink_, moved.linesInSink_);
    problem_.swap(moved.problem_);
    placeProblem_.swap(moved.placeProblem_);
    return *this;
}

void AnalysisReport::Add(const ExaminedAnalysis& analysis) noexcept {
    ++linesAdded_;
    if (Failed() || finished_)
        return;
    try {
        pending_ = AnalysisReportLine(analysis);
    } catch (const std::exception&) {
        Fail("out of memory");
        return;
    }
    // Written at once: one write of a line costs a few microseconds, a test's copy
    // milliseconds, and a run that is killed keeps the line of every test it decided.
    if (Write())
        ++linesInSink_;
}

std::string AnalysisReport::Finish() noexcept {
    if (!finished_) {
        Write();
        if (place_)
            PutInPlace();
        else
            CloseOwned();
        finished_ = true;
    }
    try {
        return Warning();
    } catch (const std::exception&) {
        return {};
    }
}

std::string AnalysisReport::Warning() const {
    if (Failed()) {
        const std::string counted =
            std::to_string(linesInSink_) + " of " + std::to_string(linesAdded_) + " tests in ";
        if (!place_)
            return "report not written: " + Shown() + ": " + problem_ + " (" + counted + "it)";
        return "report not written: " + Shown() + ": " + problem_ + " (" + counted +
               (shown_.empty() ? "it" : file_.Path()) + ", left unfinished)";
    }
    if (!placeProblem_.empty())
        return "report not put in place: " + Shown() + ": " + placeProblem_ +
               " (every test is in " + (shown_.empty() ? "it" : file_.Path()) +
               ", left unfinished)";
    return {};
}

/// Writes the line being added (or the header); the first failure is kept and ends the
/// writing. Whether the text is in the sink.
bool AnalysisReport::Write() noexcept {
    if (Failed())
        return false;
    if (!platform::WriteAll(fd_, pending_)) {
        Fail(errno);
        return false;
    }
    pending_.clear();
    return true;
}

void AnalysisReport::Fail(int error) noexcept {
    try {
        Fail(std::generic_category().message(error));
    } catch (const std::exception&) {
        Fail("out of memory");
    }
}

void AnalysisReport::Fail(std::string_view reason) noexcept {
    if (Failed())
        return;
    try {
        problem_ = reason;
    } catch (const std::exception&) {
        problem_.clear();
    }
    if (problem_.empty())
        problem_.assign(1, '?'); // fits the small-string buffer, so it cannot fail to allocate
    pending_.clear();
    pending_.shrink_to_fit();
}

/// Closes an owned descriptor. A regular file is flushed to disk first: a file system may
/// keep a failure (a full disk, a quota, a lost server) until then, and a report is checked
/// only here. A file to be put in place is closed by its PendingFile.
void AnalysisReport::CloseOwned() noexcept {
    if (!ownsFd_ || fd_ < 0)
        return;
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && ::fsync(fd_) != 0)
        Fail(errno);
    if (::close(fd_) != 0 && errno != EINTR)
        Fail(errno);
    fd_ = -1;
}

/// A complete file takes its place; one whose lines are not all in it keeps its unfinished
/// name, so that it never replaces a complete report.
void AnalysisReport::PutInPlace() noexcept {
    fd_ = -1;
    if (Failed()) {
        file_.Abandon();
        return;
    }
    try {
        placeProblem_ = place_(file_);
    } catch (const std::exception& error) {
        placeProblem_ = error.what();
    }
    if (!file_.Placed())
        file_.Abandon();
}
