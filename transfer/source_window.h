#pragma once
// The laboratory's list of tests, read a few tests ahead of the one being examined, so that
// the patient matches of the tests to come can be asked for in one exchange rather than one
// per test.

#include "ibx/sql.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

/// What names one laboratory test: its card, its type code and its day.
struct AnalysisKey {
    int nom = 0;
    int codis = 0;
    TIBDate day;
};

/// One indicator row of a test, as the laboratory's indicator query delivers it.
struct IndicatorRow {
    int codis = 0;      ///< the row's type code
    int cod = 0;        ///< the indicator's code
    std::string result; ///< the value; empty is inserted as NULL
};

/// One result the record holds for a test, by the patient side's indicator code (0 when its
/// dictionary has none for the row's key).
struct RecordRow {
    int cod = 0;
    std::string result; ///< NULL reads as the empty text
};

/// One test of the laboratory's list, as the source query delivered it, with what has been
/// asked about it ahead of its turn (transfer/read_ahead.h).
struct ListedAnalysis : AnalysisKey {
    /// The laboratory's type of the test has no code: codis reads 0, yet the test is of no
    /// type with code 0.
    bool codisNull = false;
    std::string fam, imja, otch;
    std::optional<bool> matches; ///< the patient match, once asked
    /// Whether the patient database holds the test already, once asked, and the hold of the
    /// reservation it was asked in: the answer stands only while that hold lasts.
    std::optional<bool> present;
    unsigned long long presentHold = 0;
    /// The test's indicator rows, once read.
    std::optional<std::vector<IndicatorRow>> indicators;
    /// The record's results of the test's card, type code and day, once read for a comparison
    /// with the laboratory.
    std::optional<std::vector<RecordRow>> record;
};

/// The source query, read ahead by up to the number of tests a caller asks for. The
/// laboratory side reads one snapshot for the whole run, so a row read early is the row
/// read in its turn. A row that cannot be fetched fails the run when it becomes the current
/// test, as it would without reading ahead: every test before it is examined first.
class TSourceWindow {
public:
    /// `source` has just been executed: it stands on its first test, or at end.
    explicit TSourceWindow(TIBSQL& source);

    /// No test left.
    bool AtEnd() const noexcept { return tests_.empty(); }
    /// The test being examined; not at end.
    ListedAnalysis& Current() { return tests_.front(); }
    /// Moves on to the next test; raises the failure of fetching it, if that failed.
    void Next();
    /// The current test and the ones after it, `count` in all where the list has them (fewer
    /// at its end, or before a row that could not be fetched).
    std::vector<ListedAnalysis*> Ahead(std::size_t count);

private:
    /// Copies the row the source stands on to the end of the window.
    void TakeRow();

    TIBSQL& source_;
    std::deque<ListedAnalysis> tests_;
    std::exception_ptr fetchFailure_; ///< raised when the test it stands for is reached
};
