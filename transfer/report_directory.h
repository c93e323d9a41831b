#pragma once
// ReportDirectory: the folder in which every run of either program leaves its report, named
// after the run's start, and from which the reports older than ReportDays are removed.
// While a run goes on its report is "...-PROGRAM-unfinished-XXXXXX.csv", and a run that is
// killed or ends with an error leaves it so.

#include "transfer/analysis_report.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Whose run a report is; the name is part of the file's name.
enum class ReportProgram { DailyTransfer, RangeTransfer };

/// "YYYY-MM-DDTHH-MM-SS-PROGRAM.csv" for a run that started at localStart (local time), with
/// "-NUMBER" before ".csv" when number is 2 or more (a name taken already).
std::string ReportFileName(const std::tm& localStart, ReportProgram program, int number = 1);

/// The local time in a name that ReportFileName gives, for either program and any number, or
/// in the name of an unfinished report ("...-PROGRAM-unfinished-XXXXXX.csv", six letters and
/// digits); no value for any other name, so nothing else in the folder is ever taken for a
/// report.
std::optional<std::chrono::local_seconds> ReportFileTime(std::string_view name);

/// A run's report in the report folder, and what went wrong on the way.
struct DirectoryReport {
    /// The report, open on its new file; no value when the file could not be made.
    std::optional<AnalysisReport> Report;
    /// "report not written: ...", "old report not removed: ...", each naming the path and
    /// the system's reason. None of them ends a run.
    std::vector<std::string> Warnings;
};

/// Starts a run's report in `directory`: makes the folder (only its last component, mode
/// 0750) when it is missing, removes the reports of either program older than reportDays
/// days (1 to kMostReportDays), counted along the reports' own times (see PruneReports in
/// the source: a clock that jumps never ages them all at once; a report dated after runStart
/// is kept, with a warning), and makes this run's file under a fresh unfinished name with
/// O_EXCL, mode 0640 whatever the umask. Finish gives the complete report its run's name,
/// adding -2, -3, ... when that is taken, so that no report is ever overwritten. An empty
/// directory (ReportDirectory not set) starts nothing and warns of nothing. Throws nothing;
/// every problem is a warning.
DirectoryReport StartDirectoryReport(const std::string& directory, int reportDays,
                                     ReportProgram program,
                                     std::chrono::system_clock::time_point runStart);

/// The report one run of either program leaves in ReportDirectory, kept around its
/// TransferAnalyses: started as StartDirectoryReport starts it, told of every test the run
/// examines, and finished once the run is over. Each of its problems goes to `warn` when it
/// arises, one sentence without the program's name or a line end; none of them ends the run.
/// A run that ends another way leaves the unfinished file.
class DirectoryRunReport {
public:
    using Warning = std::function<void(const std::string& sentence)>;

    /// An empty directory keeps no report and warns of nothing.
    DirectoryRunReport(const std::string& directory, int reportDays, ReportProgram program,
                       std::chrono::system_clock::time_point runStart, Warning warn);
    DirectoryRunReport(const DirectoryRunReport&) = delete;
    DirectoryRunReport& operator=(const DirectoryRunReport&) = delete;

    /// The hook for TransferOptions::OnTestExamined: `first` (when set) hears each test, then
    /// the report adds its line; `first` itself when there is no report. The hook refers to
    /// this object, which must outlive the run.
    std::function<void(const ExaminedAnalysis&)>
    Hearing(std::function<void(const ExaminedAnalysis&)> first);

    /// After a run that completed: the report takes its run's name.
    void Finish();

    /// Where the report is, as its warnings name it; empty when there is none.
    std::string Shown() const;

private:
    DirectoryReport started_;
    Warning warn_;
};
