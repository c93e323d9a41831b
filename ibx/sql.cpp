#include "ibx/sql.h"

#include "ibx/call.h"
#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/descriptor.h"
#include "ibx/errors.h"
#include "ibx/info_buffer.h"
#include "ibx/param_names.h"
#include "ibx/transaction.h"
#include "platform/ascii.h"

#include <unordered_map>

/// One prepared text: its server handle, owned here and dropped with it, and its values.
struct TIBSQL::Prepared {
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    explicit Prepared(const TIBDatabase* owner) : database(owner) {}
    ~Prepared() {
        if (handle != 0) // a failed free cannot be helped during clean-up
            ibx::TryCall(database, &ibx::ClientApi::isc_dsql_free_statement, &handle,
                         static_cast<unsigned short>(DSQL_drop));
    }
    /// For a connection that is already gone: the handle went with it.
    void Forget() noexcept { handle = 0; }

    /// The connection the handle belongs to; the handle is forgotten before it goes.
    const TIBDatabase* database;
    isc_stmt_handle handle = 0;
    ibx::SqlDescriptor in{8};
    ibx::SqlDescriptor out{16};
    std::vector<std::string> paramNames;
    /// The first place of each name (upper case), for ParamByName.
    std::unordered_map<std::string, int> paramPlaces;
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
    auto p = std::make_unique<Prepared>(database_);
    std::string serverText = text;
    if (ParamCheck) {
        ibx::PositionalSql positional = ibx::ReplaceNamedParams(text);
        serverText = std::move(positional.text);
        p->paramNames = std::move(positional.names);
    }
    if (serverText.size() > 65535)
        throw EIBClientError("The statement text is too long");
    using ibx::ClientApi;
    constexpr unsigned short version = SQLDA_VERSION1;
    // From here a failure drops the handle with `p`.
    ibx::Call(database_, &ClientApi::isc_dsql_allocate_statement, database_->Handle(), &p->handle);
    ibx::Call(database_, &ClientApi::isc_dsql_prepare, transaction_->Handle(), &p->handle,
              static_cast<unsigned short>(serverText.size()), serverText.data(),
              static_cast<unsigned short>(database_->SQLDialect()), p->out.Get());
    ibx::CountPreparedStatement();
    ++prepareCount_;
    if (p->out.NeedsResize()) {
        p->out.Resize(p->out.Get()->sqld);
        ibx::Call(database_, &ClientApi::isc_dsql_describe, &p->handle, version, p->out.Get());
    }
    p->out.Setup(true);
    ibx::Call(database_, &ClientApi::isc_dsql_describe_bind, &p->handle, version, p->in.Get());
    if (p->in.NeedsResize()) {
        p->in.Resize(p->in.Get()->sqld);
        ibx::Call(database_, &ClientApi::isc_dsql_describe_bind, &p->handle, version, p->in.Get());
    }
    p->in.Setup(false);
    p->paramNames.resize(static_cast<std::size_t>(p->in.Count()));
    p->in.SetNames(p->paramNames);
    for (std::size_t i = 0; i < p->paramNames.size(); ++i)
        if (!p->paramNames[i].empty())
            p->paramPlaces.emplace(p->paramNames[i], static_cast<int>(i));

    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    ibx::Call(database_, &ClientApi::isc_dsql_sql_info, &p->handle,
              static_cast<short>(sizeof items), items, static_cast<short>(sizeof buffer), buffer);
    if (const auto type = ibx::FindInfoItem({buffer, sizeof buffer}, isc_info_sql_stmt_type)) {
        const long long kind = ibx::InfoInteger(*type);
        p->isSelect = kind == isc_info_sql_stmt_select || kind == isc_info_sql_stmt_select_for_upd;
        p->returnsRow = kind == isc_info_sql_stmt_exec_procedure && p->out.Count() > 0;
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
    p.in.CopyRepeatedNames();
    XSQLDA* in = p.in.Count() > 0 ? p.in.Get() : nullptr;
    using ibx::ClientApi;
    constexpr unsigned short version = SQLDA_VERSION1;
    if (p.returnsRow) {
        // The row comes back with the execute; no cursor is opened, none is to be closed.
        p.out.ClearValues();
        ibx::Call(database_, &ClientApi::isc_dsql_execute2, transaction_->Handle(), &p.handle,
                  version, in, p.out.Get());
        state_ = State::SingleRow;
        eof_ = false;
        return;
    }
    if (singleRow && p.isSelect && database_->Embedded()) {
        ExecuteSingleRowInProcess(in);
        return;
    }
    if (singleRow && p.isSelect) {
        // The server fetches the row before it answers. No row at all comes back as the
        // failure "fetch past the last record" (SQLCODE 100), which here is only the end.
        p.out.ClearValues();
        const ibx::CallStatus execute =
            ibx::TryCall(database_, &ClientApi::isc_dsql_execute2, transaction_->Handle(),
                         &p.handle, version, in, p.out.Get());
        const bool noRow = execute.Code() == isc_stream_eof;
        if (execute.Failed() && !noRow)
            ibx::Raise(database_, execute);
        state_ = noRow ? State::Closed : State::SingleRow;
        eof_ = noRow;
        return;
    }
    ibx::Call(database_, &ClientApi::isc_dsql_execute, transaction_->Handle(), &p.handle, version,
              in);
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

void TIBSQL::ExecuteSingleRowInProcess(XSQLDA* in) {
    // With the engine in this process there is no exchange to save, and its own singleton
    // path (isc_dsql_execute2 on a select) raises and catches an exception inside the engine
    // on every call, which costs more than the statement itself: the cursor is opened, read
    // to its end and closed instead, with the same outcome.
    Prepared& p = *current_;
    using ibx::ClientApi;
    constexpr unsigned short version = SQLDA_VERSION1;
    ibx::Call(database_, &ClientApi::isc_dsql_execute, transaction_->Handle(), &p.handle, version,
              in);
    state_ = State::Cursor;
    eof_ = false;
    Next();
    if (eof_) {
        Close();
        return;
    }
    const ibx::CallStatus second =
        ibx::TryCall(database_, &ClientApi::isc_dsql_fetch, &p.handle, version, p.out.Get());
    const bool more = !second.Failed() && second.Result() != 100;
    Close();
    if (second.Failed())
        ibx::Raise(database_, second);
    if (more) {
        // What the server says of a singleton select that finds a second row.
        const ISC_STATUS multipleRows[] = {isc_arg_gds, isc_sing_select_err, isc_arg_end};
        database_->Raise(multipleRows);
    }
    state_ = State::SingleRow;
    eof_ = false;
}

void TIBSQL::Next() {
    if (Eof())
        return;
    if (state_ == State::SingleRow) {
        eof_ = true; // the one row stays readable, as the last row of a cursor does
        return;
    }
    const ibx::CallStatus fetch =
        ibx::TryCall(database_, &ibx::ClientApi::isc_dsql_fetch, &current_->handle,
                     static_cast<unsigned short>(SQLDA_VERSION1), current_->out.Get());
    if (fetch.Result() == 100) {
        eof_ = true; // the client leaves the buffers alone: they keep the last row
        return;
    }
    if (fetch.Failed()) {
        CloseQuietly();
        ibx::Raise(database_, fetch);
    }
}

void TIBSQL::Close() {
    const ibx::CallStatus close = EndCursor();
    if (close.Failed())
        ibx::Raise(database_, close);
}

void TIBSQL::CloseQuietly() noexcept {
    EndCursor();
}

ibx::CallStatus TIBSQL::EndCursor() noexcept {
    const State was = state_;
    state_ = State::Closed;
    eof_ = true;
    if (was != State::Cursor)
        return {};
    return ibx::TryCall(database_, &ibx::ClientApi::isc_dsql_free_statement, &current_->handle,
                        static_cast<unsigned short>(DSQL_close));
}

void TIBSQL::FreeHandles() noexcept {
    CloseQuietly();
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

TIBXSQLVAR& TIBSQL::Param(int place) {
    Prepare();
    if (place < 0 || place >= current_->in.Count())
        throw EIBClientError("Parameter " + std::to_string(place) + " not found");
    return current_->in[place];
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view name) {
    Prepare();
    // The names were kept in upper case (ReplaceNamedParams): no regard to case.
    if (const auto found = current_->paramPlaces.find(platform::AsciiUpper(name));
        found != current_->paramPlaces.end())
        return current_->in[found->second];
    throw EIBClientError("Parameter \"" + std::string(name) + "\" not found");
}

long TIBSQL::InsertedRows() {
    CheckReady();
    Prepare();
    const char items[] = {isc_info_sql_records};
    char buffer[64] = {};
    ibx::Call(database_, &ibx::ClientApi::isc_dsql_sql_info, &current_->handle,
              static_cast<short>(sizeof items), items, static_cast<short>(sizeof buffer), buffer);
    // The counters come as a run of their own inside isc_info_sql_records.
    const auto counters = ibx::FindInfoItem({buffer, sizeof buffer}, isc_info_sql_records);
    if (!counters)
        throw EIBClientError("The server did not count the statement's rows");
    const auto inserted = ibx::FindInfoItem(*counters, isc_info_req_insert_count);
    return inserted ? static_cast<long>(ibx::InfoInteger(*inserted)) : 0;
}
