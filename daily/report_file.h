#pragma once
// The file that --report names, opened before anything else, so that a report that cannot
// be written is refused before a database is opened rather than lost after the run.

#include "transfer/analysis_report.h"

#include <string>
#include <variant>

/// Opens the report that `path` names ("-": standard output, written as the run goes). A
/// file is written under a fresh name beside it, FILE-unfinished-XXXXXX.EXT (six letters and
/// digits; FILE.EXT being the path's name), made 0640, or with the mode, owner and group of
/// the file it is to replace where the run may give them; Finish puts the complete report in
/// the path's place, and until then whatever the path names stays as it was. A missing
/// folder, a folder, a FIFO, a device or a symbolic link in the path's place, a file that
/// cannot be written, or a folder in which no file can be made gives the refusal (one
/// sentence naming the path) instead.
std::variant<AnalysisReport, std::string> OpenReportTarget(const std::string& path);
