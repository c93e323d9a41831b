#pragma once
// Values of a statement: TIBDate, and TIBXSQLVAR, one column or parameter over the
// statement's descriptor storage.

#include <ibase.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ibx {
class SqlDescriptor;
}

/// A date as the server delivers it: a DATE, or a TIMESTAMP in a dialect 1 database.
/// Carried unchanged from the column it was read from to the parameter it is bound to.
struct TIBDate {
    short sqlType = SQL_TYPE_DATE;
    ISC_DATE date = 0; ///< days since 1858-11-17
    ISC_TIME time = 0; ///< ten-thousandths of a second, TIMESTAMP only
    bool null = false; ///< a NULL column, bound again as NULL

    /// The first and the last day a DATE holds on the server. The client encodes a day
    /// outside them all the same, and the server compares with it without a word, so a day
    /// from outside the program is checked against them where it comes in.
    static constexpr std::chrono::year_month_day kFirstDay{
        std::chrono::year{1}, std::chrono::January, std::chrono::day{1}};
    static constexpr std::chrono::year_month_day kLastDay{
        std::chrono::year{9999}, std::chrono::December, std::chrono::day{31}};

    /// A calendar day as a DATE value.
    static TIBDate FromYmd(std::chrono::year_month_day day);
    std::chrono::year_month_day Ymd() const;
    bool operator==(const TIBDate&) const = default;
};

/// One result column or one parameter. It lives as long as the prepared statement it
/// belongs to.
class TIBXSQLVAR {
public:
    /// The column's alias (its name in the select list), as the server reports it.
    std::string Name() const;

    // Reading (columns). NULL reads 0, the empty text, or a zero date.
    bool IsNull() const noexcept;
    /// Integers with their scale applied (truncated toward zero), floating point rounded,
    /// BOOLEAN as 0/1, text holding an integer (blanks around it allowed).
    long long AsInt64() const;
    int AsInteger() const;
    /// CHAR keeps its trailing blanks; VARCHAR reads as stored; an integer reads its digits
    /// (with the decimal point of its scale); DATE "DD.MM.YYYY", TIME "HH:MM:SS".
    std::string AsString() const;
    TIBDate AsDate() const;

    // Writing (parameters). Values are kept in the variable's own storage.
    void SetNull();
    void SetInteger(long long value);
    void SetString(std::string_view bytes);
    void SetDate(const TIBDate& value);

private:
    friend class ibx::SqlDescriptor;
    explicit TIBXSQLVAR(XSQLVAR* var) : var_(var) {}
    void Bind(); ///< points sqldata and sqlind at this variable's own storage
    void Clear() noexcept;
    void CopyValueFrom(const TIBXSQLVAR& other);
    short BaseType() const noexcept { return static_cast<short>(var_->sqltype & ~1); }
    /// The stored value of a SMALLINT, INTEGER or BIGINT column, before its scale.
    long long UnscaledInteger() const noexcept;

    XSQLVAR* var_;
    short describedType_ = 0; ///< the parameter type the server described
    short describedSubtype_ = 0;
    short describedLen_ = 0;
    short describedScale_ = 0;
    short indicator_ = -1;
    std::vector<std::uint64_t> storage_; ///< 8-byte aligned value storage
};
