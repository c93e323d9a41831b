#pragma once
// Which signals end the programs, and how.

#include <string_view>

namespace platform {

/// Makes SIGINT and SIGTERM end the program even after the database client library has
/// installed its own handlers for them. The client's handler shuts its connections down
/// and then calls whatever handler was there before it, but does not end the process; with
/// ours there, the signal still ends the program as it would any other (status 128 + signal).
/// Call before the first database component is created.
void EndOnTerminationSignals();

/// Makes a write to a closed pipe fail with EPIPE instead of ending the program by SIGPIPE:
/// standard error piped into a pager or `head` that has gone must not cut a run short.
void IgnoreBrokenPipes();

/// Writes text to standard error, whole, passing over any failure: a report line that cannot
/// be written must not end the run or lose the next line.
void WriteStandardError(std::string_view text) noexcept;

} // namespace platform
