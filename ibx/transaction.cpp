/*
 * Starts and ends one server transaction through the client library, with handle_ as the only
 * record of whether it is active: nonzero means active. The requested operations check that state
 * first and raise on failure, while the forced ends swallow errors. Except for a retaining commit,
 * an end closes the bound statements before the server call and zeroes the handle after it.
 */
#include "ibx/transaction.h"

#include "ibx/call.h"
#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/parameter_block.h"
#include "ibx/sql.h"

namespace {

/// One entry of isc_start_multiple's vector, laid out as the client library reads it.
struct TransactionElement {
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

} // namespace

TIBTransaction::TIBTransaction() {
    ibx::Client();
}

TIBTransaction::~TIBTransaction() {
    // The forced end comes first because it still needs the bound statements and the database,
    // which the next steps detach.
    EndForced();
    for (TIBSQL* sql : statements_)
        sql->TransactionGone();
    SetDefaultDatabase(nullptr);
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
    ibx::Rebind(
        database_, database, this, [](TIBDatabase & d) -> auto& { return d.Transactions(); });
}

void TIBTransaction::StartTransaction() {
    if (Active())
        throw EIBClientError("Transaction is active");
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    const std::string tpb = ibx::BuildTpb(Params);
    // The element only borrows the block's bytes, so tpb has to stay alive until the call below
    // returns.
    TransactionElement element{database_->Handle(), static_cast<int>(tpb.size()), tpb.data()};
    // A local handle receives the result, so a start that raises leaves handle_ at 0 and the
    // object inactive.
    isc_tr_handle handle = 0;
    ibx::Call(database_, &ibx::ClientApi::isc_start_multiple, &handle, short{1}, &element);
    handle_ = handle;
}

void TIBTransaction::CheckActive() const {
    if (!Active())
        throw EIBClientError("Transaction is not active");
}

void TIBTransaction::CloseStatements() noexcept {
    for (TIBSQL* sql : statements_)
        sql->CloseQuietly();
}

void TIBTransaction::Commit() {
    CheckActive();
    CloseStatements();
    ibx::Call(database_, &ibx::ClientApi::isc_commit_transaction, &handle_);
    handle_ = 0;
}

void TIBTransaction::CommitRetaining() {
    CheckActive();
    // No statement is closed and handle_ is not reset, so open cursors carry on.
    ibx::Call(database_, &ibx::ClientApi::isc_commit_retaining, &handle_);
}

void TIBTransaction::Rollback() {
    CheckActive();
    CloseStatements();
    ibx::Call(database_, &ibx::ClientApi::isc_rollback_transaction, &handle_);
    handle_ = 0;
}

void TIBTransaction::ExecuteImmediate(const std::string& sql) {
    CheckActive();
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    ibx::Call(database_, &ibx::ClientApi::isc_dsql_execute_immediate, database_->Handle(), &handle_,
              static_cast<unsigned short>(sql.size()), sql.data(),
              static_cast<unsigned short>(database_->SQLDialect()),
              static_cast<const XSQLDA*>(nullptr));
}

void TIBTransaction::EndForced() noexcept {
    if (!Active())
        return;
    // TACommitRetaining gets a plain commit here, since nothing is to stay open; both rollback
    // actions go straight to ForceRollback.
    if (DefaultAction == TTransactionAction::TACommit ||
        DefaultAction == TTransactionAction::TACommitRetaining) {
        CloseStatements();
        if (!ibx::TryCall(database_, &ibx::ClientApi::isc_commit_transaction, &handle_).Failed()) {
            handle_ = 0;
            return;
        }
    }
    // After a failed commit handle_ is still set, so ForceRollback passes its own Active check and
    // rolls back.
    ForceRollback();
}

void TIBTransaction::ForceRollback() noexcept {
    if (!Active())
        return;
    CloseStatements();
    ibx::TryCall(database_, &ibx::ClientApi::isc_rollback_transaction, &handle_);
    handle_ = 0; // inactive whatever the server said; the attachment's end cleans up
}
