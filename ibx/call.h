#pragma once
// The one way the components call the client library: a status vector of the call's own,
// the connection's bound on the wait armed for that call alone, and a failure raised through
// the connection, which knows whether it was lost.

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/watchdog.h"

namespace ibx {

/// Calls `entry` with `args` for an object of `database`'s connection and hands back what
/// the call left; a failure raises nothing. A null `database` (an object whose connection
/// is already gone) calls without a bound.
template <typename Entry, typename... Args>
CallStatus TryCall(const TIBDatabase* database, Entry ClientApi::*entry, Args... args) {
    const WatchedCall watch = database != nullptr ? database->Watch() : WatchedCall({}, 0);
    return CallStatus::Of(entry, args...);
}

/// Raises the error of a failed call: through `database` when there is one, so that a
/// connection lost once keeps being the reason given.
[[noreturn]] inline void Raise(TIBDatabase* database, const CallStatus& call) {
    if (database != nullptr)
        database->Raise(call.Vector());
    RaiseStatus(call.Vector());
}

/// As TryCall; a failed call raises its error (Raise).
template <typename Entry, typename... Args>
void Call(TIBDatabase* database, Entry ClientApi::*entry, Args... args) {
    const CallStatus call = TryCall(database, entry, args...);
    if (call.Failed())
        Raise(database, call);
}

} // namespace ibx
