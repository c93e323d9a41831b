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

/// Called on the watchdog's thread when a bound has passed, with the unhandled-error report
/// of the wait (its address the place in the program that waited, its message naming the
/// database). It must end the process (the blocked call never returns). The default writes
/// the report to standard error and ends the process with status 1.
using ServerTimeoutHandler = void (*)(const std::string& reportText) noexcept;
void SetServerTimeoutHandler(ServerTimeoutHandler handler) noexcept;

/// Writes `text` to standard error, passing over a failed write, and ends the process with
/// status 1.
[[noreturn]] void WriteAndExit(const std::string& text) noexcept;

/// The message for a database that did not answer within `seconds`.
std::string ServerTimeoutReport(const std::string& database, int seconds);

/// The message for an attach to `server` (host/port) that got no answer within `seconds`.
std::string ConnectTimeoutReport(const std::string& server, int seconds);

/// Arms the bound for one client call for its lifetime. `seconds` 0 arms nothing. Arming and
/// disarming cost a few atomic operations and wake no thread: the watching thread sleeps
/// until the earliest moment a bound can pass, and looks again then. A call watched while
/// another call of the same thread is armed is bounded by that outer call's bound.
class WatchedCall {
public:
    /// A call on `database` bounded by its ServerTimeout of `seconds`.
    WatchedCall(const std::string& database, int seconds);
    /// A call bounded by `seconds`, reported with `message` when the bound passes.
    static WatchedCall WithMessage(std::string message, int seconds);
    ~WatchedCall();
    WatchedCall(WatchedCall&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
    WatchedCall& operator=(WatchedCall&&) = delete;
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    WatchedCall() = default;

    bool armed_ = false; ///< this thread's bound is armed by this object
};

} // namespace ibx
