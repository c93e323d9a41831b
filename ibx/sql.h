#pragma once
// TIBSQL: one statement object, which may hold one statement text at a time; and
// TIBXSQLVAR, one column or parameter of it over the XSQLDA buffers.

#include <ibase.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIBDatabase;
class TIBTransaction;

/// A date as the server delivers it: a DATE, or a TIMESTAMP in a dialect 1 database.
/// Carried unchanged from the column it was read from to the parameter it is bound to.
struct TIBDate {
    short sqlType = SQL_TYPE_DATE;
    ISC_DATE date = 0; ///< days since 1858-11-17
    ISC_TIME time = 0; ///< ten-thousandths of a second, TIMESTAMP only
    bool null = false; ///< a NULL column, bound again as NULL

    /// A calendar day as a DATE value.
    static TIBDate FromYmd(std::chrono::year_month_day day);
    std::chrono::year_month_day Ymd() const;
    bool operator==(const TIBDate&) const = default;
};

/// An XSQLDA with typed, aligned storage for each of its variables.
class TIBXSQLDA;

/// One result column or one parameter.
class TIBXSQLVAR {
public:
    /// The column's alias (its name in the select list), as the server reports it.
    std::string Name() const;

    // Reading (columns). NULL reads 0, the empty text, or a zero date.
    bool IsNull() const noexcept;
    long long AsInt64() const;
    int AsInteger() const;
    /// CHAR keeps its trailing blanks; VARCHAR reads as stored; an integer reads its digits.
    std::string AsString() const;
    TIBDate AsDate() const;

    // Writing (parameters). Values are kept in the variable's own storage.
    void SetNull();
    void SetInteger(long long value);
    void SetString(std::string_view bytes);
    void SetDate(const TIBDate& value);

private:
    friend class TIBXSQLDA;
    friend class TIBSQL;
    TIBXSQLVAR(XSQLVAR* var) : var_(var) {}
    void Bind(); ///< points sqldata and sqlind at this variable's own storage
    void Clear() noexcept;
    void CopyValueFrom(const TIBXSQLVAR& other);
    short BaseType() const noexcept { return static_cast<short>(var_->sqltype & ~1); }

    XSQLVAR* var_;
    short described_type_ = 0; ///< the parameter type the server described
    short described_subtype_ = 0;
    short described_len_ = 0;
    short described_scale_ = 0;
    short indicator_ = -1;
    std::vector<std::uint64_t> storage_; ///< 8-byte aligned value storage
};

class TIBXSQLDA {
public:
    explicit TIBXSQLDA(int count);
    XSQLDA* Get() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    /// Grows to hold the number of variables the server described.
    bool NeedsResize() noexcept { return Get()->sqld > Get()->sqln; }
    void Resize(int count);
    /// Creates the variables after a describe: storage for columns, remembers parameter types.
    void Setup(bool forOutput);
    int Count() noexcept { return Get()->sqld; }
    TIBXSQLVAR& operator[](int index) { return *vars_[index]; }
    void ClearValues() noexcept;
    /// Every parameter back to NULL, its storage kept.
    void ResetParams();

private:
    std::vector<std::uint64_t> raw_;
    std::vector<std::unique_ptr<TIBXSQLVAR>> vars_;
};

/// One statement object. Its text may change between uses; each text it has prepared is
/// kept prepared until the connection closes, so a statement that alternates between a few
/// texts prepares each of them once.
class TIBSQL {
public:
    /// Loads the client library if it is not loaded yet.
    TIBSQL();
    ~TIBSQL();
    TIBSQL(const TIBSQL&) = delete;
    TIBSQL& operator=(const TIBSQL&) = delete;

    TIBDatabase* Database() const noexcept { return database_; }
    void SetDatabase(TIBDatabase* database);
    TIBTransaction* Transaction() const noexcept { return transaction_; }
    void SetTransaction(TIBTransaction* transaction);

    /// With true, ":name" in the text is a named parameter.
    bool ParamCheck = true;
    /// With true, executing a select moves to its first row at once.
    bool GoToFirstRecordOnExecute = true;

    const std::string& SQL() const noexcept { return text_; }
    /// Sets the statement text; an open cursor is closed first.
    void SetSQL(const std::string& text);

    /// Prepares the current text, or takes it from the texts already prepared.
    void Prepare();
    /// Runs the statement: a select opens its cursor (and stands on its first row), any
    /// other statement is performed and reads as at end.
    void ExecQuery();
    /// The next row; passing the last row sets at end. A failed fetch closes the cursor,
    /// then raises.
    void Next();
    /// Ends the cursor if there is one; a closed statement does nothing.
    void Close();
    /// At end: past the last row, no row at all, or not open.
    bool Eof() const noexcept { return !open_ || eof_; }
    bool Open() const noexcept { return open_; }

    /// A result column of the current text, by name without regard to case.
    TIBXSQLVAR& FieldByName(std::string_view name);
    /// A parameter of the current text, by name without regard to case.
    TIBXSQLVAR& ParamByName(std::string_view name);
    int FieldCount() const noexcept;

    /// Statements actually prepared by this object (each text once per connection).
    unsigned long PrepareCount() const noexcept { return prepareCount_; }

    /// Closes the cursor and frees every prepared statement; raises nothing.
    void FreeHandles() noexcept;
    /// Closes the cursor, passing over a failure; used when the transaction ends.
    void CloseQuietly() noexcept;
    void DatabaseGone() noexcept;
    void TransactionGone() noexcept { transaction_ = nullptr; }

private:
    struct Prepared;
    void CheckReady() const;
    Prepared& PrepareText(const std::string& text);

    TIBDatabase* database_ = nullptr;
    TIBTransaction* transaction_ = nullptr;
    std::string text_;
    std::map<std::string, std::unique_ptr<Prepared>, std::less<>> prepared_;
    Prepared* current_ = nullptr;
    bool open_ = false;
    bool eof_ = true;
    unsigned long prepareCount_ = 0;
};
