#pragma once
// A bound on every call to a server: a call that has not returned when its bound passes
// ends the process. The Firebird 3 client offers fb_cancel_operation, but neither
// fb_cancel_raise nor fb_cancel_abort frees a call that waits on a server which stopped
// answering over TCP (tried against a SIGSTOPped 3.0.11 server: the call stayed blocked,
// and the abort itself blocked behind it). What is left is to end the process: its sockets
// close, and the server rolls back whatever the connection had not committed, so a test
// copied halfway is undone as it would be after a crash.

#include <chrono>
#include <string>

namespace ibx {

/// Called on the watchdog's thread when a bound has passed, with a report naming the
/// database. It must end the process (the blocked call never returns). The default writes
/// the unhandled-error report to standard error and ends the process with status 1.
using ServerTimeoutHandler = void (*)(const std::string& report) noexcept;
void SetServerTimeoutHandler(ServerTimeoutHandler handler) noexcept;

/// The unhandled-error report for `report`, as the default handler writes it.
std::string ServerTimeoutReportText(const std::string& report);
/// Writes `text` to standard error, passing over a failed write, and ends the process with
/// status 1.
[[noreturn]] void WriteAndExit(const std::string& text) noexcept;

/// The report for a database that did not answer within `seconds`.
std::string ServerTimeoutReport(const std::string& database, int seconds);

/// Arms the bound for one client call for its lifetime. `seconds` 0 arms nothing.
class WatchedCall {
public:
    WatchedCall(const std::string& database, int seconds);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    unsigned long long id_ = 0; ///< 0: nothing armed
};

} // namespace ibx
