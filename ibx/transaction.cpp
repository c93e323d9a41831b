#include "ibx/transaction.h"

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/sql.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

char TpbItem(std::string_view line) {
    struct Item {
        std::string_view name;
        char code;
    };
    static constexpr Item items[] = {
        {"consistency", isc_tpb_consistency},
        {"concurrency", isc_tpb_concurrency},
        {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},
        {"read", isc_tpb_read},
        {"write", isc_tpb_write},
        {"read_committed", isc_tpb_read_committed},
        {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version},
        {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Item& item : items)
        if (item.name == lower)
            return item.code;
    throw EIBClientError("TPB Constant (" + std::string(line) + ") is unknown");
}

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
    EndForced();
    for (TIBSQL* sql : statements_)
        sql->TransactionGone();
    if (database_ != nullptr)
        database_->RemoveTransaction(this);
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
    if (database_ == database)
        return;
    if (database_ != nullptr)
        database_->RemoveTransaction(this);
    database_ = database;
    if (database_ != nullptr)
        database_->AddTransaction(this);
}

std::string TIBTransaction::BuildTpb() const {
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const std::string& line : Params)
        tpb += TpbItem(line);
    return tpb;
}

void TIBTransaction::StartTransaction() {
    if (Active())
        throw EIBClientError("Transaction is active");
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    const std::string tpb = BuildTpb();
    TransactionElement element{database_->Handle(), static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status;
    isc_tr_handle handle = 0;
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
    ibx::Client().isc_commit_transaction(status, &handle_);
    ibx::Check(status);
    handle_ = 0;
}

void TIBTransaction::CommitRetaining() {
    CheckActive();
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_commit_retaining(status, &handle_);
    ibx::Check(status);
}

void TIBTransaction::Rollback() {
    CheckActive();
    CloseStatements();
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_rollback_transaction(status, &handle_);
    ibx::Check(status);
    handle_ = 0;
}

void TIBTransaction::ExecuteImmediate(const std::string& sql) {
    CheckActive();
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    ISC_STATUS_ARRAY status;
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
    if (DefaultAction == TTransactionAction::TACommit ||
        DefaultAction == TTransactionAction::TACommitRetaining) {
        ibx::Client().isc_commit_transaction(status, &handle_);
        if (status[0] == 1 && status[1] != 0)
            ibx::Client().isc_rollback_transaction(status, &handle_);
    } else {
        ibx::Client().isc_rollback_transaction(status, &handle_);
    }
    handle_ = 0; // inactive whatever the server said; the attachment's end cleans up
}

void TIBTransaction::AddSQL(TIBSQL* sql) {
    if (std::find(statements_.begin(), statements_.end(), sql) == statements_.end())
        statements_.push_back(sql);
}

void TIBTransaction::RemoveSQL(TIBSQL* sql) noexcept {
    std::erase(statements_, sql);
}
