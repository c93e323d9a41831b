#pragma once

namespace platform {

/// Makes SIGINT and SIGTERM end the program even after the database client library has
/// installed its own handlers for them. The client's handler shuts its connections down
/// and then calls whatever handler was there before it, but does not end the process; with
/// ours there, the signal still ends the program as it would any other (status 128 + signal).
/// Call before the first database component is created.
void EndOnTerminationSignals();

} // namespace platform
