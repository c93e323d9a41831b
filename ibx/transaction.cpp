#include "ibx/transaction.h"

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/sql.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace {

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

/// The parameter block bytes for one `Params` line: a flag ("read_committed"), or an item
/// with a value: "lock_write=TABLE" / "lock_read=TABLE" (a table reserved at the start,
/// followed by "shared", "protected" or "exclusive") and "lock_timeout=SECONDS" (how long
/// a "wait" transaction waits for a lock).
std::string TpbItem(std::string_view line) {
    struct Item {
        std::string_view name;
        char code;
    };
    static constexpr Item flags[] = {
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
        {"shared", isc_tpb_shared},
        {"protected", isc_tpb_protected},
        {"exclusive", isc_tpb_exclusive},
    };
    const auto equals = line.find('=');
    const std::string name = LowerCase(line.substr(0, equals));
    if (equals == std::string_view::npos) {
        for (const Item& item : flags)
            if (item.name == name)
                return std::string(1, item.code);
    } else {
        const std::string_view value = line.substr(equals + 1);
        if (name == "lock_write" || name == "lock_read") {
            // The table name travels with a one-byte length.
            if (value.empty() || value.size() > 255)
                throw EIBClientError("TPB Constant (" + std::string(line) + ") is invalid");
            std::string item(1, name == "lock_write" ? isc_tpb_lock_write : isc_tpb_lock_read);
            item += static_cast<char>(value.size());
            item.append(value);
            return item;
        }
        if (name == "lock_timeout") {
            unsigned seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (error != std::errc() || end != value.data() + value.size() || seconds == 0)
                throw EIBClientError("TPB Constant (" + std::string(line) + ") is invalid");
            std::string item(1, isc_tpb_lock_timeout);
            item += static_cast<char>(4);
            for (int i = 0; i < 4; ++i) // little-endian, as parameter blocks carry integers
                item += static_cast<char>((seconds >> (8 * i)) & 0xff);
            return item;
        }
    }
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
