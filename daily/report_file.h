#pragma once
// The file that --report names, opened before anything else, so that a report that cannot
// be written is refused before a database is opened rather than lost after the run.

#include <string>
#include <variant>

/// An open report target: its descriptor, whether the caller closes it, and its name for
/// warnings.
struct ReportTarget {
    int Fd = -1;
    bool Owned = false;
    std::string Shown;
};

/// Opens `path` for a report ("-": standard output): a regular file, made 0640 when it is
/// new and emptied when it is there. A missing folder, a folder, a FIFO or a device, or a
/// file that cannot be written gives the refusal (one sentence naming the path) instead.
std::variant<ReportTarget, std::string> OpenReportTarget(const std::string& path);
