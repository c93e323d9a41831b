#include "ibx/database.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "ibx/parameter_block.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "platform/secret_memory.h"

#include <clocale>
#include <locale.h>

namespace {

/// Runs the calling thread under a UTF-8 character type for its lifetime. The embedded
/// engine converts the (UTF-8) database name to the locale's character set before it opens
/// the file; with no locale set that is ASCII, and any other letter fails with "Cannot
/// transliterate character between character sets". File names on Linux are UTF-8 by
/// convention, so the attach runs under C.UTF-8 on this thread alone (uselocale), leaving
/// the process locale as the program set it. Where C.UTF-8 does not exist, nothing changes.
class Utf8CharacterTypeScope {
public:
    Utf8CharacterTypeScope() noexcept {
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8_ != static_cast<locale_t>(nullptr))
            previous_ = uselocale(utf8_);
    }
    ~Utf8CharacterTypeScope() {
        if (utf8_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8CharacterTypeScope(const Utf8CharacterTypeScope&) = delete;
    Utf8CharacterTypeScope& operator=(const Utf8CharacterTypeScope&) = delete;

private:
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

/// Failures after which the connection is of no more use.
bool IsConnectionLoss(const EIBError& error) {
    for (const long code :
         {isc_shutdown, isc_att_shutdown, isc_shutdown_timeout, isc_conn_lost,
          isc_lost_db_connection, isc_network_error, isc_net_read_err, isc_net_write_err})
        if (error.HasCode(code))
            return true;
    return false;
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
        const auto watch = Watch();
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
        throw EIBClientError("Database name is missing",
                             EIBClientError::Refusal::DatabaseNameMissing);
    if (LoginPrompt)
        throw EIBClientError("Operation cancelled at user's request");
    std::string dpb = ibx::BuildDpb(Params);
    // The block holds the password: wiped however the attach ends.
    struct Wipe {
        std::string& dpb;
        ~Wipe() { platform::WipeSecret(dpb); }
    } wipe{dpb};
    if (databaseName_.size() > 32767)
        throw EIBClientError("Database name is too long");
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    const Utf8CharacterTypeScope utf8;
    const auto watch = Watch();
    ibx::Client().isc_attach_database(status, static_cast<short>(databaseName_.size()),
                                      databaseName_.data(), &handle, static_cast<short>(dpb.size()),
                                      dpb.data());
    ibx::Check(status);
    handle_ = handle;
    lost_.reset();
    ReadDialect();
}

void TIBDatabase::ReadDialect() {
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buffer[64] = {};
    ISC_STATUS_ARRAY status;
    const auto watch = Watch();
    ibx::Client().isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer);
    // A server that cannot answer the question predates dialects: dialect 1.
    dbSqlDialect_ = 1;
    if (!ibx::Failed(status)) {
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

void TIBDatabase::Check(const ISC_STATUS* status) {
    if (ibx::Failed(status))
        Raise(status);
}

void TIBDatabase::Raise(const ISC_STATUS* status) {
    if (lost_)
        throw EIBInterBaseError(lost_->message, lost_->sqlCode, lost_->ibErrorCode, lost_->codes);
    try {
        ibx::RaiseStatus(status);
    } catch (const EIBError& error) {
        if (IsConnectionLoss(error))
            lost_ = Lost{error.what(), error.SQLCode(), error.IBErrorCode(), error.Codes()};
        throw;
    }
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
    const auto watch = Watch();
    ibx::Client().isc_detach_database(status, &handle);
    Check(status);
    handle_ = 0;
}
