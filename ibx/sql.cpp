#include "ibx/sql.h"

#include "ibx/client.h"
#include "ibx/database.h"
#include "ibx/errors.h"
#include "ibx/transaction.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace std::chrono;

constexpr sys_days kDateOrigin = sys_days(year(1858) / November / 17);

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        return fold(x) == fold(y);
    });
}

/// Replaces each ":name" outside literals, quoted names and comments with "?", and records
/// the names in order of appearance (upper-cased; an unnamed "?" records an empty name).
std::string ReplaceNamedParams(std::string_view sql, std::vector<std::string>& names) {
    std::string out;
    out.reserve(sql.size());
    auto isStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto isPart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = sql.find(c, i + 1); // a doubled quote is two literals in a row
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == ':' && i + 1 < sql.size() && isStart(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && isPart(sql[end]))
                ++end;
            std::string name(sql.substr(i + 1, end - i - 1));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            names.push_back(std::move(name));
            out += '?';
            i = end;
        } else {
            if (c == '?')
                names.emplace_back();
            out += c;
            ++i;
        }
    }
    return out;
}

int InfoInteger(const char* bytes, int length) {
    int value = 0;
    for (int i = 0; i < length; ++i)
        value |= static_cast<unsigned char>(bytes[i]) << (8 * i);
    return value;
}

long long Pow10(int n) {
    long long value = 1;
    while (n-- > 0)
        value *= 10;
    return value;
}

std::string ScaledText(long long value, int scale) {
    // The magnitude as unsigned, so that the most negative value has one too.
    std::string digits =
        std::to_string(value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1ULL
                                 : static_cast<unsigned long long>(value));
    if (scale > 0)
        digits.append(static_cast<std::size_t>(scale), '0');
    else if (scale < 0) {
        const std::size_t places = static_cast<std::size_t>(-scale);
        if (digits.size() <= places)
            digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, 1, '.');
    }
    return value < 0 ? "-" + digits : digits;
}

std::string DateText(ISC_DATE date) {
    const year_month_day ymd(kDateOrigin + days(date));
    char text[16];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
    return text;
}

std::string TimeText(ISC_TIME time) {
    const unsigned seconds = time / 10000;
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TIBDate

TIBDate TIBDate::FromYmd(year_month_day day) {
    TIBDate value;
    value.date = static_cast<ISC_DATE>((sys_days(day) - kDateOrigin).count());
    return value;
}

year_month_day TIBDate::Ymd() const {
    return year_month_day(kDateOrigin + days(date));
}

// ---------------------------------------------------------------------------------------------
// TIBXSQLVAR

std::string TIBXSQLVAR::Name() const {
    return std::string(var_->aliasname, static_cast<std::size_t>(var_->aliasname_length));
}

void TIBXSQLVAR::Bind() {
    var_->sqldata = reinterpret_cast<ISC_SCHAR*>(storage_.data());
    var_->sqlind = &indicator_;
}

void TIBXSQLVAR::Clear() noexcept {
    indicator_ = -1;
}

bool TIBXSQLVAR::IsNull() const noexcept {
    return (var_->sqltype & 1) != 0 && indicator_ < 0;
}

long long TIBXSQLVAR::AsInt64() const {
    if (IsNull())
        return 0;
    const char* data = var_->sqldata;
    const int scale = var_->sqlscale;
    long long value = 0;
    switch (BaseType()) {
    case SQL_SHORT: {
        ISC_SHORT v;
        std::memcpy(&v, data, sizeof v);
        value = v;
        break;
    }
    case SQL_LONG: {
        ISC_LONG v;
        std::memcpy(&v, data, sizeof v);
        value = v;
        break;
    }
    case SQL_INT64: {
        ISC_INT64 v;
        std::memcpy(&v, data, sizeof v);
        value = v;
        break;
    }
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, data, sizeof v);
        return std::llround(v);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, data, sizeof v);
        return std::llround(v);
    }
    case SQL_BOOLEAN:
        return data[0] != 0 ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string text = AsString();
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        if (first == std::string::npos)
            return 0;
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        const auto result = std::from_chars(begin, end, value);
        if (result.ec != std::errc() || result.ptr != end)
            throw EIBClientError("'" + text + "' is not a valid integer value");
        return value;
    }
    default:
        throw EIBClientError("Column " + Name() + " cannot be read as an integer");
    }
    if (scale < 0)
        return value / Pow10(-scale);
    if (scale > 0)
        return value * Pow10(scale);
    return value;
}

int TIBXSQLVAR::AsInteger() const {
    return static_cast<int>(AsInt64());
}

std::string TIBXSQLVAR::AsString() const {
    if (IsNull())
        return {};
    const char* data = var_->sqldata;
    switch (BaseType()) {
    case SQL_TEXT:
        return std::string(data, static_cast<std::size_t>(var_->sqllen));
    case SQL_VARYING: {
        ISC_USHORT length;
        std::memcpy(&length, data, sizeof length);
        return std::string(data + 2, length);
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        long long raw = 0;
        if (BaseType() == SQL_SHORT) {
            ISC_SHORT v;
            std::memcpy(&v, data, sizeof v);
            raw = v;
        } else if (BaseType() == SQL_LONG) {
            ISC_LONG v;
            std::memcpy(&v, data, sizeof v);
            raw = v;
        } else {
            std::memcpy(&raw, data, sizeof raw);
        }
        return ScaledText(raw, var_->sqlscale);
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        if (BaseType() == SQL_FLOAT) {
            float f;
            std::memcpy(&f, data, sizeof f);
            v = f;
        } else {
            std::memcpy(&v, data, sizeof v);
        }
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, v);
        return std::string(text, result.ptr);
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        std::memcpy(&v, data, sizeof v);
        return DateText(v);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v;
        std::memcpy(&v, data, sizeof v);
        return TimeText(v);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, data, sizeof v);
        return DateText(v.timestamp_date) + " " + TimeText(v.timestamp_time);
    }
    case SQL_BOOLEAN:
        return data[0] != 0 ? "True" : "False";
    default:
        throw EIBClientError("Column " + Name() + " cannot be read as text");
    }
}

TIBDate TIBXSQLVAR::AsDate() const {
    TIBDate value;
    if (IsNull()) {
        value.null = true;
        return value;
    }
    switch (BaseType()) {
    case SQL_TYPE_DATE:
        std::memcpy(&value.date, var_->sqldata, sizeof value.date);
        return value;
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, var_->sqldata, sizeof v);
        value.sqlType = SQL_TIMESTAMP;
        value.date = v.timestamp_date;
        value.time = v.timestamp_time;
        return value;
    }
    default:
        throw EIBClientError("Column " + Name() + " cannot be read as a date");
    }
}

void TIBXSQLVAR::SetNull() {
    var_->sqltype = static_cast<short>(described_type_ | 1);
    var_->sqlsubtype = described_subtype_;
    var_->sqllen = described_len_;
    var_->sqlscale = described_scale_;
    const std::size_t needed = (static_cast<std::size_t>(described_len_) + 2 + 7) / 8;
    if (storage_.size() < needed)
        storage_.resize(needed);
    Bind();
    indicator_ = -1;
}

void TIBXSQLVAR::SetInteger(long long value) {
    // Fixed-size values live in the first eight bytes of the storage, which always exist.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        const ISC_LONG v = static_cast<ISC_LONG>(value);
        var_->sqltype = SQL_LONG | 1;
        var_->sqllen = sizeof v;
        std::memcpy(storage_.data(), &v, sizeof v);
    } else {
        const ISC_INT64 v = value;
        var_->sqltype = SQL_INT64 | 1;
        var_->sqllen = sizeof v;
        std::memcpy(storage_.data(), &v, sizeof v);
    }
    var_->sqlscale = 0;
    var_->sqlsubtype = 0;
    Bind();
    indicator_ = 0;
}

void TIBXSQLVAR::SetString(std::string_view bytes) {
    if (bytes.size() > 32765)
        throw EIBClientError("A text parameter is longer than 32765 bytes");
    const std::size_t needed = (bytes.size() + 2 + 7) / 8;
    if (storage_.size() < needed)
        storage_.resize(needed); // grows only: later values of this size reuse it
    const ISC_USHORT length = static_cast<ISC_USHORT>(bytes.size());
    auto* data = reinterpret_cast<char*>(storage_.data());
    std::memcpy(data, &length, sizeof length);
    if (!bytes.empty())
        std::memcpy(data + 2, bytes.data(), bytes.size());
    var_->sqltype = SQL_VARYING | 1;
    var_->sqllen = static_cast<short>(bytes.size());
    var_->sqlscale = 0;
    // Text parameters keep the character set the server described; the bytes are already
    // in the connection's character set.
    const short base = static_cast<short>(described_type_ & ~1);
    var_->sqlsubtype = base == SQL_TEXT || base == SQL_VARYING ? described_subtype_ : 0;
    Bind();
    indicator_ = 0;
}

void TIBXSQLVAR::SetDate(const TIBDate& value) {
    if (value.null) {
        SetNull();
        return;
    }
    if (value.sqlType == SQL_TIMESTAMP) {
        const ISC_TIMESTAMP v{value.date, value.time};
        var_->sqltype = SQL_TIMESTAMP | 1;
        var_->sqllen = sizeof v;
        std::memcpy(storage_.data(), &v, sizeof v);
    } else {
        var_->sqltype = SQL_TYPE_DATE | 1;
        var_->sqllen = sizeof value.date;
        std::memcpy(storage_.data(), &value.date, sizeof value.date);
    }
    var_->sqlscale = 0;
    var_->sqlsubtype = 0;
    Bind();
    indicator_ = 0;
}

void TIBXSQLVAR::CopyValueFrom(const TIBXSQLVAR& other) {
    storage_ = other.storage_;
    var_->sqltype = other.var_->sqltype;
    var_->sqlsubtype = other.var_->sqlsubtype;
    var_->sqllen = other.var_->sqllen;
    var_->sqlscale = other.var_->sqlscale;
    Bind();
    indicator_ = other.indicator_;
}

// ---------------------------------------------------------------------------------------------
// TIBXSQLDA

TIBXSQLDA::TIBXSQLDA(int count) {
    Resize(count);
}

void TIBXSQLDA::Resize(int count) {
    vars_.clear();
    raw_.assign((XSQLDA_LENGTH(count) + 7) / 8, 0);
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = static_cast<ISC_SHORT>(count);
}

void TIBXSQLDA::Setup(bool forOutput) {
    vars_.clear();
    XSQLDA* da = Get();
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR* var = &da->sqlvar[i];
        auto v = std::unique_ptr<TIBXSQLVAR>(new TIBXSQLVAR(var));
        v->described_type_ = static_cast<short>(var->sqltype & ~1);
        v->described_subtype_ = var->sqlsubtype;
        v->described_len_ = var->sqllen;
        v->described_scale_ = var->sqlscale;
        const short base = v->described_type_;
        std::size_t bytes = static_cast<std::size_t>(var->sqllen);
        if (base == SQL_VARYING)
            bytes += 2;
        // At least 16 bytes: a parameter may later carry any fixed-size value in place.
        v->storage_.assign(std::max<std::size_t>((bytes + 7) / 8, 2), 0);
        if (forOutput) {
            // Ask for an indicator on every column, so NULL is read the same way for all.
            var->sqltype = static_cast<short>(var->sqltype | 1);
            v->Bind();
            v->indicator_ = -1;
        } else {
            v->SetNull();
        }
        vars_.push_back(std::move(v));
    }
}

void TIBXSQLDA::ResetParams() {
    for (auto& v : vars_)
        v->SetNull();
}

void TIBXSQLDA::ClearValues() noexcept {
    for (auto& v : vars_)
        v->Clear();
}

// ---------------------------------------------------------------------------------------------
// TIBSQL

struct TIBSQL::Prepared {
    isc_stmt_handle handle = 0;
    TIBXSQLDA in{8};
    TIBXSQLDA out{16};
    std::vector<std::string> paramNames;
    bool isSelect = false;
};

TIBSQL::TIBSQL() {
    ibx::Client();
}

TIBSQL::~TIBSQL() {
    FreeHandles();
    if (database_ != nullptr)
        database_->RemoveSQL(this);
    if (transaction_ != nullptr)
        transaction_->RemoveSQL(this);
}

void TIBSQL::SetDatabase(TIBDatabase* database) {
    if (database_ == database)
        return;
    FreeHandles();
    if (database_ != nullptr)
        database_->RemoveSQL(this);
    database_ = database;
    if (database_ != nullptr)
        database_->AddSQL(this);
}

void TIBSQL::SetTransaction(TIBTransaction* transaction) {
    if (transaction_ == transaction)
        return;
    CloseQuietly();
    if (transaction_ != nullptr)
        transaction_->RemoveSQL(this);
    transaction_ = transaction;
    if (transaction_ != nullptr)
        transaction_->AddSQL(this);
}

void TIBSQL::DatabaseGone() noexcept {
    // The connection is gone with its handles; only forget them.
    prepared_.clear();
    current_ = nullptr;
    open_ = false;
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
    const std::string serverText = ParamCheck ? ReplaceNamedParams(text, p->paramNames) : text;
    if (serverText.size() > 65535)
        throw EIBClientError("The statement text is too long");
    const ibx::ClientApi& api = ibx::Client();
    const auto dialect = static_cast<unsigned short>(database_->SQLDialect());
    ISC_STATUS_ARRAY status;
    api.isc_dsql_allocate_statement(status, database_->Handle(), &p->handle);
    ibx::Check(status);
    auto dropOnFailure = [&](const ISC_STATUS* failed) {
        ISC_STATUS_ARRAY ignored;
        api.isc_dsql_free_statement(ignored, &p->handle, DSQL_drop);
        ibx::RaiseStatus(failed);
    };
    api.isc_dsql_prepare(status, transaction_->Handle(), &p->handle,
                         static_cast<unsigned short>(serverText.size()), serverText.data(), dialect,
                         p->out.Get());
    if (status[0] == 1 && status[1] != 0)
        dropOnFailure(status);
    ibx::CountPreparedStatement();
    ++prepareCount_;
    if (p->out.NeedsResize()) {
        p->out.Resize(p->out.Get()->sqld);
        api.isc_dsql_describe(status, &p->handle, SQLDA_VERSION1, p->out.Get());
        if (status[0] == 1 && status[1] != 0)
            dropOnFailure(status);
    }
    p->out.Setup(true);
    api.isc_dsql_describe_bind(status, &p->handle, SQLDA_VERSION1, p->in.Get());
    if (status[0] == 1 && status[1] != 0)
        dropOnFailure(status);
    if (p->in.NeedsResize()) {
        p->in.Resize(p->in.Get()->sqld);
        api.isc_dsql_describe_bind(status, &p->handle, SQLDA_VERSION1, p->in.Get());
        if (status[0] == 1 && status[1] != 0)
            dropOnFailure(status);
    }
    p->in.Setup(false);
    p->paramNames.resize(static_cast<std::size_t>(p->in.Count()));

    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    api.isc_dsql_sql_info(status, &p->handle, sizeof items, items, sizeof buffer, buffer);
    if (status[0] == 1 && status[1] != 0)
        dropOnFailure(status);
    if (buffer[0] == isc_info_sql_stmt_type) {
        const int length = InfoInteger(buffer + 1, 2);
        const int type = InfoInteger(buffer + 3, length);
        p->isSelect = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    }
    return *prepared_.emplace(text, std::move(p)).first->second;
}

void TIBSQL::Prepare() {
    if (current_ == nullptr)
        current_ = &PrepareText(text_);
}

void TIBSQL::ExecQuery() {
    CheckReady();
    Prepare();
    if (open_)
        Close();
    Prepared& p = *current_;
    // A name used more than once carries the value given to its first place.
    for (std::size_t i = 1; i < p.paramNames.size(); ++i) {
        if (p.paramNames[i].empty())
            continue;
        for (std::size_t first = 0; first < i; ++first)
            if (p.paramNames[first] == p.paramNames[i]) {
                p.in[static_cast<int>(i)].CopyValueFrom(p.in[static_cast<int>(first)]);
                break;
            }
    }
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_dsql_execute(status, transaction_->Handle(), &p.handle, SQLDA_VERSION1,
                                   p.in.Count() > 0 ? p.in.Get() : nullptr);
    ibx::Check(status);
    if (p.isSelect) {
        open_ = true;
        eof_ = false;
        if (GoToFirstRecordOnExecute)
            Next();
    } else {
        open_ = false;
        eof_ = true;
    }
}

void TIBSQL::Next() {
    if (!open_ || eof_)
        return;
    ISC_STATUS_ARRAY status;
    const ISC_STATUS result = ibx::Client().isc_dsql_fetch(status, &current_->handle,
                                                           SQLDA_VERSION1, current_->out.Get());
    if (result == 100) {
        eof_ = true; // the client leaves the buffers alone: they keep the last row
        return;
    }
    if (status[0] == 1 && status[1] != 0) {
        CloseQuietly();
        ibx::RaiseStatus(status);
    }
}

void TIBSQL::Close() {
    if (!open_)
        return;
    open_ = false;
    eof_ = true;
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_dsql_free_statement(status, &current_->handle, DSQL_close);
    ibx::Check(status);
}

void TIBSQL::CloseQuietly() noexcept {
    if (!open_)
        return;
    open_ = false;
    eof_ = true;
    ISC_STATUS_ARRAY status;
    ibx::Client().isc_dsql_free_statement(status, &current_->handle, DSQL_close);
}

void TIBSQL::FreeHandles() noexcept {
    CloseQuietly();
    for (auto& [text, p] : prepared_) {
        ISC_STATUS_ARRAY status;
        ibx::Client().isc_dsql_free_statement(status, &p->handle, DSQL_drop);
    }
    prepared_.clear();
    current_ = nullptr;
}

int TIBSQL::FieldCount() const noexcept {
    return current_ == nullptr ? 0 : current_->out.Count();
}

TIBXSQLVAR& TIBSQL::FieldByName(std::string_view name) {
    if (current_ != nullptr)
        for (int i = 0; i < current_->out.Count(); ++i)
            if (SameName(current_->out[i].Name(), name))
                return current_->out[i];
    throw EIBClientError("Field \"" + std::string(name) + "\" not found");
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view name) {
    Prepare();
    for (std::size_t i = 0; i < current_->paramNames.size(); ++i)
        if (SameName(current_->paramNames[i], name))
            return current_->in[static_cast<int>(i)];
    throw EIBClientError("Parameter \"" + std::string(name) + "\" not found");
}
