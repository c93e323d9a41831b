#include "ibx/database.h"

#include "ibx/call.h"
#include "ibx/client.h"
#include "ibx/errors.h"
#include "ibx/info_buffer.h"
#include "ibx/parameter_block.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "platform/secret_memory.h"

#include <charconv>
#include <chrono>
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

/// The seconds of the "connect_timeout=N" line of a connection's parameters; 0 without one.
int ConnectTimeoutOf(const std::vector<std::string>& params) {
    constexpr std::string_view kName = "connect_timeout=";
    for (const std::string& line : params) {
        if (!line.starts_with(kName))
            continue;
        int seconds = 0;
        const char* first = line.data() + kName.size();
        const auto [end, error] = std::from_chars(first, line.data() + line.size(), seconds);
        return error == std::errc() && end == line.data() + line.size() ? seconds : 0;
    }
    return 0;
}

} // namespace

namespace ibx {

std::string ServerAddressOf(const std::string& databaseName) {
    std::string_view name = databaseName;
    // inet://host[:port]/path, and the same with inet4 and inet6.
    for (const std::string_view scheme : {"inet://", "inet4://", "inet6://"})
        if (name.starts_with(scheme)) {
            name.remove_prefix(scheme.size());
            const std::string_view hostPort = name.substr(0, name.find('/'));
            const std::size_t colon =
                hostPort.starts_with('[') ? hostPort.find("]:") : hostPort.rfind(':');
            if (colon == std::string_view::npos)
                return std::string(hostPort) + "/3050";
            const std::size_t portStart = hostPort[colon] == ']' ? colon + 2 : colon + 1;
            const std::size_t hostEnd = hostPort[colon] == ']' ? colon + 1 : colon;
            return std::string(hostPort.substr(0, hostEnd)) + "/" +
                   std::string(hostPort.substr(portStart));
        }
    if (name.find("://") != std::string_view::npos)
        return {}; // xnet:// and the like reach no server over TCP
    // host[/port]:path; an IPv6 host is written in brackets. A path that starts with "/" or a
    // drive letter ("C:") is a file.
    std::size_t searchFrom = 0;
    if (name.starts_with('[')) {
        searchFrom = name.find(']');
        if (searchFrom == std::string_view::npos)
            return {};
    }
    const std::size_t colon = name.find(':', searchFrom);
    if (colon == std::string_view::npos || colon < 2 || name.front() == '/')
        return {};
    const std::string_view server = name.substr(0, colon);
    const std::size_t slash = server.find('/', searchFrom);
    if (slash == std::string_view::npos)
        return std::string(server) + "/3050";
    return std::string(server);
}

} // namespace ibx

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
        ~Wipe() {
            platform::WipeSecret(dpb);
            // The client copies the block into locals of its own and leaves them behind.
            platform::WipeStackBelow();
        }
    } wipe{dpb};
    if (databaseName_.size() > 32767)
        throw EIBClientError("Database name is too long");
    lost_.reset(); // a new attachment: what became of the last one is no longer the reason
    Attach(dpb);
    ReadDialect();
}

void TIBDatabase::Attach(const std::string& dpb) {
    const int connectTimeout = ConnectTimeoutOf(Params);
    const std::string server = ibx::ServerAddressOf(databaseName_);
    // The client bounds reaching the server by connect_timeout; what the server does after
    // that (the login, opening the file) is bounded like any call. So the attach as a whole
    // may take both: a ServerTimeout smaller than ConnectTimeout must not cut a slow connect
    // short with the wrong reason.
    const int bound = ServerTimeout > 0 ? ServerTimeout + connectTimeout : 0;
    const std::string boundMessage = "The server of " + databaseName_ +
                                     " did not answer the attach within " + std::to_string(bound) +
                                     " seconds (ConnectTimeout " + std::to_string(connectTimeout) +
                                     " and ServerTimeout " + std::to_string(ServerTimeout) +
                                     "); the run was ended, and nothing was written";
    isc_db_handle handle = 0;
    const auto started = std::chrono::steady_clock::now();
    const ibx::CallStatus call = [&] {
        const Utf8CharacterTypeScope utf8;
        const auto watch = ibx::WatchedCall::WithMessage(boundMessage, bound);
        return ibx::CallStatus::Of(&ibx::ClientApi::isc_attach_database,
                                   static_cast<short>(databaseName_.size()), databaseName_.data(),
                                   &handle, static_cast<short>(dpb.size()), dpb.data());
    }();
    if (!call.Failed()) {
        handle_ = handle;
        embedded_ = server.empty();
        return;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    try {
        ibx::RaiseStatus(call.Vector());
    } catch (const EIBError& error) {
        // The client's own words for these are "connection rejected by remote interface" and
        // "Failed to establish a connection": neither says which server, nor that time ran out.
        // A silent server is given up by the client as "connection rejected" once
        // connect_timeout has passed; a refused connect is "Failed to establish a connection"
        // (the client keeps the system's reason to itself).
        const bool network = error.HasCode(isc_connect_reject) ||
                             error.HasCode(isc_network_error) || error.HasCode(isc_net_read_err);
        const bool timedOut = connectTimeout > 0 && waited >= std::chrono::seconds(connectTimeout) -
                                                                  std::chrono::milliseconds(200);
        std::string message;
        if (!server.empty() && network && timedOut)
            message = ibx::ConnectTimeoutReport(server, connectTimeout);
        else if (!server.empty() && error.HasCode(isc_net_connect_err))
            message = std::string(error.what()) + "\nconnection to " + server +
                      " refused, or the host is out of reach";
        if (message.empty())
            throw;
        if (dynamic_cast<const EIBInterBaseRoleError*>(&error) != nullptr)
            throw EIBInterBaseRoleError(message, error.SQLCode(), error.IBErrorCode(),
                                        error.Codes());
        throw EIBInterBaseError(message, error.SQLCode(), error.IBErrorCode(), error.Codes());
    }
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
        if (!ibx::IsConnectionLoss(error))
            throw;
        // The client's words ("Error reading data from the connection") name no database,
        // and a run holds two: the reason given from now on says which one went.
        lost_ = Lost{"The connection to " + databaseName_ + " was lost:\n" + error.what(),
                     error.SQLCode(), error.IBErrorCode(), error.Codes()};
        throw EIBInterBaseError(lost_->message, lost_->sqlCode, lost_->ibErrorCode, lost_->codes);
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
