#include "ibx/database.h"

#include "ibx/call.h"
#include "ibx/client.h"
#include "ibx/errors.h"
#include "ibx/info_buffer.h"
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

} // namespace

TIBDatabase::TIBDatabase() {
    ibx::Client();
}

TIBDatabase::~TIBDatabase() {
    if (Connected()) {
        ReleaseDependents();
        ibx::TryCall(this, &ibx::ClientApi::isc_detach_database, &handle_);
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
    isc_db_handle handle = 0;
    const Utf8CharacterTypeScope utf8;
    lost_.reset(); // a new attachment: what became of the last one is no longer the reason
    ibx::Call(this, &ibx::ClientApi::isc_attach_database, static_cast<short>(databaseName_.size()),
              databaseName_.data(), &handle, static_cast<short>(dpb.size()), dpb.data());
    handle_ = handle;
    ReadDialect();
}

void TIBDatabase::ReadDialect() {
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buffer[64] = {};
    const ibx::CallStatus info = ibx::TryCall(this, &ibx::ClientApi::isc_database_info, &handle_,
                                              static_cast<short>(sizeof items), items,
                                              static_cast<short>(sizeof buffer), buffer);
    // A server that cannot answer the question predates dialects: dialect 1.
    dbSqlDialect_ = 1;
    if (!info.Failed())
        if (const auto dialect =
                ibx::FindInfoItem({buffer, sizeof buffer}, isc_info_db_sql_dialect))
            dbSqlDialect_ = static_cast<int>(ibx::InfoInteger(*dialect));
    if (dbSqlDialect_ < sqlDialect_)
        sqlDialect_ = dbSqlDialect_;
}

void TIBDatabase::Raise(const ISC_STATUS* status) {
    if (lost_)
        throw EIBInterBaseError(lost_->message, lost_->sqlCode, lost_->ibErrorCode, lost_->codes);
    try {
        ibx::RaiseStatus(status);
    } catch (const EIBError& error) {
        if (ibx::IsConnectionLoss(error))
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
    isc_db_handle handle = handle_;
    ibx::Call(this, &ibx::ClientApi::isc_detach_database, &handle);
    handle_ = 0;
}
