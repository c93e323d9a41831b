#include "ibx/database.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

/// The parameter block item for a `Params` line's name.
char DpbItem(std::string_view name) {
    struct Item {
        std::string_view name;
        char code;
    };
    static constexpr Item items[] = {
        {"user_name", isc_dpb_user_name},
        {"password", isc_dpb_password},
        {"lc_ctype", isc_dpb_lc_ctype},
        {"sql_role_name", isc_dpb_sql_role_name},
        {"lc_messages", isc_dpb_lc_messages},
        {"sql_dialect", isc_dpb_sql_dialect},
        {"connect_timeout", isc_dpb_connect_timeout},
    };
    const std::string lower = LowerCase(name);
    for (const Item& item : items)
        if (item.name == lower)
            return item.code;
    throw EIBClientError("DPB Constant (" + std::string(name) + ") is unknown");
}

/// Builds the connection parameter block. Every value travels with a one-byte length, so
/// a longer value is refused here; the refusal names the line, never its value, since
/// the value may be the password.
std::string BuildDpb(const std::vector<std::string>& params) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const std::string& line : params) {
        const auto equals = line.find('=');
        const std::string_view name = std::string_view(line).substr(0, equals);
        const std::string_view value = equals == std::string::npos
                                           ? std::string_view()
                                           : std::string_view(line).substr(equals + 1);
        const char item = DpbItem(name);
        if (value.size() > 255)
            throw EIBClientError("The value of " + std::string(name) +
                                 " is longer than 255 bytes, which a connection cannot carry");
        dpb += item;
        dpb += static_cast<char>(value.size());
        dpb.append(value);
    }
    return dpb;
}

int VaxInteger(const char* bytes, int length) {
    // Little-endian regardless of the host: the info buffers' integer format.
    long long value = 0;
    for (int i = 0; i < length; ++i)
        value |= static_cast<long long>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    if (length > 0 && length < 8 && (static_cast<unsigned char>(bytes[length - 1]) & 0x80))
        value -= 1LL << (8 * length);
    return static_cast<int>(value);
}

} // namespace

TIBDatabase::TIBDatabase() {
    ibx::Client();
}

TIBDatabase::~TIBDatabase() {
    if (Connected()) {
        ReleaseDependents();
        ISC_STATUS_ARRAY status;
        ibx::Client().isc_detach_database(status, &handle_);
        handle_ = 0; // a failed detach still counts as closed here
    }
    for (TIBTransaction* transaction : transactions_)
        transaction->DatabaseGone();
    for (TIBSQL* sql : statements_)
        sql->DatabaseGone();
}

void TIBDatabase::SetDatabaseName(const std::string& name) {
    if (name == databaseName_)
        return;
    if (Connected())
        throw EIBClientError("Cannot perform operation -- DB is currently open");
    databaseName_ = name;
}

void TIBDatabase::SetConnected(bool connected) {
    if (connected)
        Open();
    else
        Close();
}

void TIBDatabase::Open() {
    if (Connected())
        return;
    if (databaseName_.empty())
        throw EIBClientError("Database name is missing");
    if (LoginPrompt)
        throw EIBClientError("Operation cancelled at user's request");
    const std::string dpb = BuildDpb(Params);
    if (databaseName_.size() > 32767)
        throw EIBClientError("Database name is too long");
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    ibx::Client().isc_attach_database(status, static_cast<short>(databaseName_.size()),
                                      databaseName_.data(), &handle, static_cast<short>(dpb.size()),
                                      dpb.data());
    ibx::Check(status);
    handle_ = handle;
    ReadDialect();
}

void TIBDatabase::ReadDialect() {
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buffer[64] = {};
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer);
    // A server that cannot answer the question predates dialects: dialect 1.
    dbSqlDialect_ = 1;
    if (status[0] != 1 || status[1] == 0) {
        for (const char* p = buffer; p < buffer + sizeof buffer && *p != isc_info_end;) {
            const char item = *p++;
            const int length = VaxInteger(p, 2);
            p += 2;
            if (item == isc_info_db_sql_dialect) {
                dbSqlDialect_ = VaxInteger(p, length);
                break;
            }
            if (item == isc_info_truncated || item == isc_info_error)
                break;
            p += length;
        }
    }
    if (dbSqlDialect_ < sqlDialect_)
        sqlDialect_ = dbSqlDialect_;
}

void TIBDatabase::ReleaseDependents() noexcept {
    for (TIBTransaction* transaction : transactions_)
        transaction->EndForced();
    for (TIBSQL* sql : statements_)
        sql->FreeHandles();
}

void TIBDatabase::Close() {
    if (!Connected())
        return;
    ReleaseDependents();
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = handle_;
    ibx::Client().isc_detach_database(status, &handle);
    ibx::Check(status);
    handle_ = 0;
}

void TIBDatabase::AddTransaction(TIBTransaction* transaction) {
    if (std::find(transactions_.begin(), transactions_.end(), transaction) == transactions_.end())
        transactions_.push_back(transaction);
}

void TIBDatabase::RemoveTransaction(TIBTransaction* transaction) noexcept {
    std::erase(transactions_, transaction);
}

void TIBDatabase::AddSQL(TIBSQL* sql) {
    if (std::find(statements_.begin(), statements_.end(), sql) == statements_.end())
        statements_.push_back(sql);
}

void TIBDatabase::RemoveSQL(TIBSQL* sql) noexcept {
    std::erase(statements_, sql);
}
