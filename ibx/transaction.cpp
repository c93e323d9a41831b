#include "ibx/transaction.h"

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

/// The bound for a call on the transaction's connection; none once the connection is gone.
ibx::WatchedCall Watch(const TIBDatabase* database) {
    return database != nullptr ? database->Watch() : ibx::WatchedCall({}, 0);
}

} // namespace

TIBTransaction::TIBTransaction() {
    ibx::Client();
}

TIBTransaction::~TIBTransaction() {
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
    TransactionElement element{database_->Handle(), static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status;
    isc_tr_handle handle = 0;
    const auto watch = Watch(database_);
    ibx::Client().isc_start_multiple(status, &handle, 1, &element);
    ibx::Check(status);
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
    ISC_STATUS_ARRAY status;
    const auto watch = Watch(database_);
    ibx::Client().isc_commit_transaction(status, &handle_);
    ibx::Check(status);
    handle_ = 0;
}

void TIBTransaction::CommitRetaining() {
    CheckActive();
    ISC_STATUS_ARRAY status;
    const auto watch = Watch(database_);
    ibx::Client().isc_commit_retaining(status, &handle_);
    ibx::Check(status);
}

void TIBTransaction::Rollback() {
    CheckActive();
    CloseStatements();
    ISC_STATUS_ARRAY status;
    const auto watch = Watch(database_);
    ibx::Client().isc_rollback_transaction(status, &handle_);
    ibx::Check(status);
    handle_ = 0;
}

void TIBTransaction::ExecuteImmediate(const std::string& sql) {
    CheckActive();
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    ISC_STATUS_ARRAY status;
    const auto watch = Watch(database_);
    ibx::Client().isc_dsql_execute_immediate(
        status, database_->Handle(), &handle_, static_cast<unsigned short>(sql.size()), sql.data(),
        static_cast<unsigned short>(database_->SQLDialect()), nullptr);
    ibx::Check(status);
}

void TIBTransaction::EndForced() noexcept {
    if (!Active())
        return;
    CloseStatements();
    ISC_STATUS_ARRAY status;
    const auto watch = Watch(database_);
    if (DefaultAction == TTransactionAction::TACommit ||
        DefaultAction == TTransactionAction::TACommitRetaining) {
        ibx::Client().isc_commit_transaction(status, &handle_);
        if (ibx::Failed(status))
            ibx::Client().isc_rollback_transaction(status, &handle_);
    } else {
        ibx::Client().isc_rollback_transaction(status, &handle_);
    }
    handle_ = 0; // inactive whatever the server said; the attachment's end cleans up
}
