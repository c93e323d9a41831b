#include "ibx/sql.h"

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/descriptor.h"
#include "ibx/errors.h"
#include "ibx/param_names.h"
#include "ibx/transaction.h"
#include "platform/ascii.h"

namespace {

int InfoInteger(const char* bytes, int length) {
    int value = 0;
    for (int i = 0; i < length; ++i)
        value |= static_cast<unsigned char>(bytes[i]) << (8 * i);
    return value;
}

} // namespace

/// One prepared text: its server handle, owned here and dropped with it, and its values.
struct TIBSQL::Prepared {
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() {
        if (handle != 0) {
            ISC_STATUS_ARRAY ignored; // a failed free cannot be helped during clean-up
            ibx::Client().isc_dsql_free_statement(ignored, &handle, DSQL_drop);
        }
    }
    /// For a connection that is already gone: the handle went with it.
    void Forget() noexcept { handle = 0; }

    isc_stmt_handle handle = 0;
    ibx::SqlDescriptor in{8};
    ibx::SqlDescriptor out{16};
    std::vector<std::string> paramNames;
    bool isSelect = false;
    /// Returns its one row from the execute itself (isc_dsql_execute2), without a cursor.
    bool returnsRow = false;
};

TIBSQL::TIBSQL() {
    ibx::Client();
}

TIBSQL::~TIBSQL() {
    FreeHandles();
    SetDatabase(nullptr);
    SetTransaction(nullptr);
}

void TIBSQL::SetDatabase(TIBDatabase* database) {
    if (database_ == database)
        return;
    FreeHandles();
    ibx::Rebind(
        database_, database, this, [](TIBDatabase & d) -> auto& { return d.Statements(); });
}

void TIBSQL::SetTransaction(TIBTransaction* transaction) {
    if (transaction_ == transaction)
        return;
    CloseQuietly();
    ibx::Rebind(
        transaction_, transaction, this,
        [](TIBTransaction & t) -> auto& { return t.Statements(); });
}

void TIBSQL::DatabaseGone() noexcept {
    for (auto& [text, p] : prepared_)
        p->Forget();
    prepared_.clear();
    current_ = nullptr;
    state_ = State::Closed;
    eof_ = true;
    database_ = nullptr;
}

void TIBSQL::SetSQL(const std::string& text) {
    CloseQuietly();
    text_ = text;
    current_ = nullptr;
}

void TIBSQL::CheckReady() const {
    if (database_ == nullptr || !database_->Connected())
        throw EIBClientError("Cannot perform operation -- DB is not open");
    if (transaction_ == nullptr || !transaction_->Active())
        throw EIBClientError("Transaction is not active");
}

TIBSQL::Prepared& TIBSQL::PrepareText(const std::string& text) {
    if (const auto found = prepared_.find(text); found != prepared_.end()) {
        // As good as prepared anew: no row delivered yet, no parameter given.
        found->second->out.ClearValues();
        found->second->in.ResetParams();
        return *found->second;
    }
    CheckReady();
    auto p = std::make_unique<Prepared>();
    std::string serverText = text;
    if (ParamCheck) {
        ibx::PositionalSql positional = ibx::ReplaceNamedParams(text);
        serverText = std::move(positional.text);
        p->paramNames = std::move(positional.names);
    }
    if (serverText.size() > 65535)
        throw EIBClientError("The statement text is too long");
    const ibx::ClientApi& api = ibx::Client();
    const auto dialect = static_cast<unsigned short>(database_->SQLDialect());
    ISC_STATUS_ARRAY status;
    const auto watch = database_->Watch();
    // From here a failure drops the handle with `p`.
    api.isc_dsql_allocate_statement(status, database_->Handle(), &p->handle);
    database_->Check(status);
    api.isc_dsql_prepare(status, transaction_->Handle(), &p->handle,
                         static_cast<unsigned short>(serverText.size()), serverText.data(), dialect,
                         p->out.Get());
    database_->Check(status);
    ibx::CountPreparedStatement();
    ++prepareCount_;
    if (p->out.NeedsResize()) {
        p->out.Resize(p->out.Get()->sqld);
        api.isc_dsql_describe(status, &p->handle, SQLDA_VERSION1, p->out.Get());
        database_->Check(status);
    }
    p->out.Setup(true);
    api.isc_dsql_describe_bind(status, &p->handle, SQLDA_VERSION1, p->in.Get());
    database_->Check(status);
    if (p->in.NeedsResize()) {
        p->in.Resize(p->in.Get()->sqld);
        api.isc_dsql_describe_bind(status, &p->handle, SQLDA_VERSION1, p->in.Get());
        database_->Check(status);
    }
    p->in.Setup(false);
    p->paramNames.resize(static_cast<std::size_t>(p->in.Count()));

    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    api.isc_dsql_sql_info(status, &p->handle, sizeof items, items, sizeof buffer, buffer);
    database_->Check(status);
    if (buffer[0] == isc_info_sql_stmt_type) {
        const int length = InfoInteger(buffer + 1, 2);
        const int type = InfoInteger(buffer + 3, length);
        p->isSelect = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        p->returnsRow = type == isc_info_sql_stmt_exec_procedure && p->out.Count() > 0;
    }
    return *prepared_.emplace(text, std::move(p)).first->second;
}

void TIBSQL::Prepare() {
    if (current_ == nullptr)
        current_ = &PrepareText(text_);
}

void TIBSQL::ExecQuery() {
    Execute(false);
}

void TIBSQL::ExecSingleRow() {
    Execute(true);
}

void TIBSQL::Execute(bool singleRow) {
    CheckReady();
    Prepare();
    if (Open())
        Close();
    Prepared& p = *current_;
    p.in.CopyRepeatedNames(p.paramNames);
    XSQLDA* in = p.in.Count() > 0 ? p.in.Get() : nullptr;
    ISC_STATUS_ARRAY status;
    const auto watch = database_->Watch();
    if (p.returnsRow) {
        // The row comes back with the execute; no cursor is opened, none is to be closed.
        p.out.ClearValues();
        ibx::Client().isc_dsql_execute2(status, transaction_->Handle(), &p.handle, SQLDA_VERSION1,
                                        in, p.out.Get());
        database_->Check(status);
        state_ = State::SingleRow;
        eof_ = false;
        return;
    }
    if (singleRow && p.isSelect) {
        // The server fetches the row before it answers. No row at all comes back as the
        // failure "fetch past the last record" (SQLCODE 100), which here is only the end.
        p.out.ClearValues();
        ibx::Client().isc_dsql_execute2(status, transaction_->Handle(), &p.handle, SQLDA_VERSION1,
                                        in, p.out.Get());
        const bool noRow = status[0] == isc_arg_gds && status[1] == isc_stream_eof;
        if (!noRow)
            database_->Check(status);
        state_ = noRow ? State::Closed : State::SingleRow;
        eof_ = noRow;
        return;
    }
    ibx::Client().isc_dsql_execute(status, transaction_->Handle(), &p.handle, SQLDA_VERSION1, in);
    database_->Check(status);
    if (p.isSelect) {
        state_ = State::Cursor;
        eof_ = false;
        if (GoToFirstRecordOnExecute)
            Next();
    } else {
        state_ = State::Closed;
        eof_ = true;
    }
}

void TIBSQL::Next() {
    if (Eof())
        return;
    if (state_ == State::SingleRow) {
        eof_ = true; // the one row stays readable, as the last row of a cursor does
        return;
    }
    ISC_STATUS_ARRAY status;
    const auto watch = Watch();
    const ISC_STATUS result = ibx::Client().isc_dsql_fetch(status, &current_->handle,
                                                           SQLDA_VERSION1, current_->out.Get());
    if (result == 100) {
        eof_ = true; // the client leaves the buffers alone: they keep the last row
        return;
    }
    if (ibx::Failed(status)) {
        CloseQuietly();
        database_->Raise(status);
    }
}

void TIBSQL::Close() {
    const State was = state_;
    state_ = State::Closed;
    eof_ = true;
    if (was != State::Cursor)
        return;
    ISC_STATUS_ARRAY status;
    const auto watch = Watch();
    ibx::Client().isc_dsql_free_statement(status, &current_->handle, DSQL_close);
    database_->Check(status);
}

void TIBSQL::CloseQuietly() noexcept {
    const State was = state_;
    state_ = State::Closed;
    eof_ = true;
    if (was != State::Cursor)
        return;
    ISC_STATUS_ARRAY status;
    const auto watch = Watch();
    ibx::Client().isc_dsql_free_statement(status, &current_->handle, DSQL_close);
}

ibx::WatchedCall TIBSQL::Watch() const {
    return database_ != nullptr ? database_->Watch() : ibx::WatchedCall({}, 0);
}

void TIBSQL::FreeHandles() noexcept {
    CloseQuietly();
    const auto watch = Watch();
    prepared_.clear(); // each prepared text drops its handle
    current_ = nullptr;
}

int TIBSQL::FieldCount() const noexcept {
    return current_ == nullptr ? 0 : current_->out.Count();
}

TIBXSQLVAR& TIBSQL::FieldByName(std::string_view name) {
    if (current_ != nullptr)
        for (int i = 0; i < current_->out.Count(); ++i)
            if (platform::SameName(current_->out[i].Name(), name))
                return current_->out[i];
    throw EIBClientError("Field \"" + std::string(name) + "\" not found");
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view name) {
    Prepare();
    for (std::size_t i = 0; i < current_->paramNames.size(); ++i)
        if (platform::SameName(current_->paramNames[i], name))
            return current_->in[static_cast<int>(i)];
    throw EIBClientError("Parameter \"" + std::string(name) + "\" not found");
}

long TIBSQL::InsertedRows() {
    CheckReady();
    Prepare();
    const char items[] = {isc_info_sql_records};
    char buffer[64] = {};
    ISC_STATUS_ARRAY status;
    const auto watch = database_->Watch();
    ibx::Client().isc_dsql_sql_info(status, &current_->handle, sizeof items, items, sizeof buffer,
                                    buffer);
    database_->Check(status);
    if (buffer[0] != isc_info_sql_records)
        throw EIBClientError("The server did not count the statement's rows");
    // isc_info_sql_records, its length, then one counter after another, each an item, a
    // length and the value.
    const int total = InfoInteger(buffer + 1, 2);
    for (int i = 3; i < 3 + total && i + 3 <= static_cast<int>(sizeof buffer);) {
        const char item = buffer[i];
        if (item == isc_info_end)
            break;
        const int length = InfoInteger(buffer + i + 1, 2);
        if (i + 3 + length > static_cast<int>(sizeof buffer))
            break;
        if (item == isc_info_req_insert_count)
            return InfoInteger(buffer + i + 3, length);
        i += 3 + length;
    }
    return 0;
}
