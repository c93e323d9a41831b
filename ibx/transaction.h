#pragma once
// TIBTransaction: one transaction on one database.

#include "ibx/registry.h"

#include <ibase.h>

#include <string>
#include <vector>

class TIBDatabase;
class TIBSQL;

/// How a transaction ends when nobody asks: at a connection's close or its destruction.
enum class TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };
/// Whether the transaction ends by itself when its last statement closes.
enum class TAutoStopAction { saNone, saRollback, saCommit, saRollbackRetaining, saCommitRetaining };

/// One transaction, inactive at creation. `Params` lines ("read_committed", "nowait", ...)
/// become the transaction parameter block at each start.
class TIBTransaction {
public:
    /// Loads the client library if it is not loaded yet.
    TIBTransaction();
    /// A still active transaction gets the forced end; nothing is raised.
    ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const noexcept { return database_; }
    void SetDefaultDatabase(TIBDatabase* database);

    std::vector<std::string> Params;
    TAutoStopAction AutoStopAction = TAutoStopAction::saNone;
    TTransactionAction DefaultAction = TTransactionAction::TACommit;
    int IdleTimer = 0;

    bool Active() const noexcept { return handle_ != 0; }
    /// "Transaction is active" when active, "Cannot perform operation -- DB is not open"
    /// when the database is not connected, else starts it.
    void StartTransaction();
    /// Closes the transaction's open statements, then commits and ends the transaction.
    /// A refused commit raises and leaves it active.
    void Commit();
    /// Commits and keeps the transaction, its context and its open cursors.
    void CommitRetaining();
    /// Closes the open statements, then rolls back and ends the transaction.
    void Rollback();
    /// Runs one statement without parameters or result in this transaction (savepoints).
    void ExecuteImmediate(const std::string& sql);
    /// The forced end: DefaultAction (commit, or rollback when the commit fails);
    /// inactive afterwards whatever happened; raises nothing.
    void EndForced() noexcept;
    /// The forced end by a rollback, whatever DefaultAction says: closes the open
    /// statements, rolls back, and is inactive afterwards whatever happened; raises nothing.
    /// An inactive transaction is left alone.
    void ForceRollback() noexcept;

    isc_tr_handle* Handle() noexcept { return &handle_; }

    /// The statements bound to this transaction; they register and unregister themselves.
    ibx::Registry<TIBSQL>& Statements() noexcept { return statements_; }
    /// Called by the database when it is destroyed first.
    void DatabaseGone() noexcept { database_ = nullptr; }

private:
    void CheckActive() const;
    void CloseStatements() noexcept;

    TIBDatabase* database_ = nullptr;
    isc_tr_handle handle_ = 0;
    ibx::Registry<TIBSQL> statements_;
};
