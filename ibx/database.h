#pragma once
// TIBDatabase: one connection to one database through the client library.

#include "ibx/registry.h"
#include "ibx/watchdog.h"

#include <ibase.h>

#include <optional>
#include <string>
#include <vector>

class TIBTransaction;
class TIBSQL;

namespace ibx {

/// The server a database name reaches, as "host/port" (the port 3050 when the name gives
/// none, a service name as given), or empty for a file the embedded engine opens itself.
std::string ServerAddressOf(const std::string& databaseName);

} // namespace ibx

/// One connection. Created closed; `Params` lines ("name=value") become the connection
/// parameter block at each connect. Transactions and statements bound to it register
/// themselves, so that closing the connection can end and free them.
class TIBDatabase {
public:
    /// Loads the client library if it is not loaded yet (EIBClientError / EOSError).
    TIBDatabase();
    /// Closes the connection as a forced close: nothing is raised, failures are passed over.
    ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    /// The database name, UTF-8 (as are the texts of `Params`), whatever the locale.
    const std::string& DatabaseName() const noexcept { return databaseName_; }
    /// Writing the current name changes nothing; another name while connected raises
    /// EIBClientError "Cannot perform operation -- DB is currently open".
    void SetDatabaseName(const std::string& name);

    /// Connection parameters, one "name=value" line each, sent in this order.
    std::vector<std::string> Params;
    // No idle timer, no SQL trace and no default transaction: nothing here ends or traces a
    // connection by itself, and every statement names its transaction.
    /// With true, a connect would need a login dialog, which these programs do not have.
    bool LoginPrompt = true;
    /// Seconds any one call on this connection may wait for the server; when a call waits
    /// longer the process ends with a report naming the database (see watchdog.h). 0: no
    /// bound.
    int ServerTimeout = 0;
    /// The bound for one client call on this connection, armed for the guard's lifetime.
    ibx::WatchedCall Watch() const { return ibx::WatchedCall(databaseName_, ServerTimeout); }

    /// The dialect passed with every statement: starts as set, lowered after attach to the
    /// database's own dialect when that is lower.
    int SQLDialect() const noexcept { return sqlDialect_; }
    void SetSQLDialect(int dialect) noexcept { sqlDialect_ = dialect; }
    /// The database's own dialect as the server reported it at the last attach.
    int DBSQLDialect() const noexcept { return dbSqlDialect_; }

    bool Connected() const noexcept { return handle_ != 0; }
    /// Whether the name is a file that the engine opens inside this process (no server to
    /// exchange with), as far as the name tells; set at each attach.
    bool Embedded() const noexcept { return embedded_; }
    /// true connects (Open), false closes (Close); nothing happens when already so.
    void SetConnected(bool connected);
    /// Connects: "Database name is missing" for an empty name, "Operation cancelled at
    /// user's request" with LoginPrompt, else attaches and reads the dialect. The attach is
    /// bounded by the "connect_timeout" of Params (the client's own bound on reaching the
    /// server) and ServerTimeout after it; an attach that ran out of that time says so ("no
    /// answer from host/port within N s"), and a refused connection names host and port.
    void Open();
    /// Forced end of each active transaction, frees each statement, then detaches. A
    /// failed detach raises EIBInterBaseError and leaves the connection connected.
    void Close();

    isc_db_handle* Handle() noexcept { return &handle_; }

    /// Raises the failure of a call on this connection. Once a call has failed because the
    /// connection is gone (the database shut down, the network lost), every later failure
    /// on it raises that first reason: what the server or the client says afterwards
    /// ("Cursor is not open", "Error writing data to the connection") is a consequence, not
    /// the cause. A new attach forgets it.
    [[noreturn]] void Raise(const ISC_STATUS* status);

    /// The objects bound to this connection; they register and unregister themselves.
    ibx::Registry<TIBTransaction>& Transactions() noexcept { return transactions_; }
    ibx::Registry<TIBSQL>& Statements() noexcept { return statements_; }

private:
    void ReleaseDependents() noexcept;
    void ReadDialect();
    void Attach(const std::string& dpb);

    std::string databaseName_;
    int sqlDialect_ = 3;
    int dbSqlDialect_ = 3;
    isc_db_handle handle_ = 0;
    bool embedded_ = false;
    /// The first connection-level failure since the last attach (message, codes).
    struct Lost {
        std::string message;
        long sqlCode;
        long ibErrorCode;
        std::vector<long> codes;
    };
    std::optional<Lost> lost_;
    ibx::Registry<TIBTransaction> transactions_;
    ibx::Registry<TIBSQL> statements_;
};
