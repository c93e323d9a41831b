#pragma once
// The unhandled-error report shown by a process of its own: for the moment a program ends
// from a thread of its own while the thread that owns its window waits inside a call that
// never returns (a server that stopped answering), so that no box can be shown in the program
// itself. The program is started again with one argument, reads the report text on its
// standard input, shows it in the report box and ends.

#include <string>
#include <string_view>

namespace platform {

/// The argument that starts a program as the report box alone: it reads the report text from
/// standard input to its end, shows it in the box and ends. No operator types it: the program
/// gives it to itself.
inline constexpr std::string_view kReportBoxArgument = "--labtransfer-report-box";

/// Prepares StartReportBoxProcess: the running executable, started with kReportBoxArgument
/// and the environment as it is now less ISC_PASSWORD (the box needs no login), and the pipe
/// of the text. Everything the start needs is made here, so that the start itself allocates
/// nothing and takes no lock. Call on the main thread, before a handler that may start it can
/// run; a second call does nothing.
void PrepareReportBoxProcess();

/// Starts the prepared process with `text` on its standard input: in a session of its own,
/// made before it returns, so that the box outlives this process and a signal to this one's
/// process group; with standard output and error on /dev/null (a reader of this process's
/// output must not wait for the box to close); and holding no other descriptor of this process
/// (the database connections stay with this one). Does not wait for the box. Once only: false
/// when nothing was prepared, it was started before, or it could not be started. Meant for a
/// handler that ends the process next: it calls posix_spawn, write and close alone.
bool StartReportBoxProcess(std::string_view text) noexcept;

} // namespace platform
