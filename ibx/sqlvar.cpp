/*
 * Moves column and parameter values between C++ types and the buffers behind a Firebird XSQLDA.
 * After a describe, Setup pairs each XSQLVAR with a TIBXSQLVAR that holds the value's bytes and
 * null indicator and remembers the described type. A fetch writes into those bytes, and the As
 * methods decode them by the type the XSQLVAR states at that moment. The Set methods write type,
 * length and bytes together, so a parameter travels in the type of the value given. Resize empties
 * the descriptor, so a new describe and then Setup must follow it, and CopyRepeatedNames belongs
 * after the last Set and before the execute.
 */
#include "ibx/sqlvar.h"

#include "ibx/descriptor.h"
#include "ibx/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace {

using namespace std::chrono;

// Day 0 of an ISC_DATE, which counts days from here: 18 November 1858 is 1, and earlier dates are
// negative.
constexpr sys_days kDateOrigin = sys_days(year(1858) / November / 17);

/// A value of type T from the start of a column's data, which need not be aligned for T.
template <class T> T Read(const char* data) noexcept {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// A zero or negative n gives 1. The largest power that fits the result is 10^18.
long long Pow10(int n) {
    long long value = 1;
    while (n-- > 0)
        value *= 10;
    return value;
}

// Builds the decimal text from digits alone, so no precision is lost through floating point. The
// scale is a power of ten: value -5 with scale -2 goes from "5" to "005", then "0.05", then
// "-0.05".
std::string ScaledText(long long value, int scale) {
    // The magnitude as unsigned, so that the most negative value has one too.
    std::string digits =
        std::to_string(value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1ULL
                                 : static_cast<unsigned long long>(value));
    if (scale > 0)
        digits.append(static_cast<std::size_t>(scale), '0');
    else if (scale < 0) {
        const std::size_t places = static_cast<std::size_t>(-scale);
        // Pads until one digit is left before the point; without it the insert position below
        // would pass the start of the text.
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

// An ISC_TIME counts ten-thousandths of a second, and the fraction is cut off, not rounded:
// 36610000 is 3661 seconds, "01:01:01".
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
    // The alias is counted, not zero-terminated, so its length must come from the descriptor.
    return std::string(var_->aliasname, static_cast<std::size_t>(var_->aliasname_length));
}

// The client reads and writes through these two raw pointers. Bind must run again whenever
// storage_ may have been reallocated, and this object must stay at its address while the
// descriptor is in use.
void TIBXSQLVAR::Bind() {
    var_->sqldata = reinterpret_cast<ISC_SCHAR*>(storage_.data());
    var_->sqlind = &indicator_;
}

// Only the indicator changes; the old bytes stay in storage but read as NULL, because Setup marks
// each output column as nullable.
void TIBXSQLVAR::Clear() noexcept {
    indicator_ = -1;
}

// The low bit of sqltype says that the indicator counts. Without that bit the value is not null,
// whatever the indicator holds.
bool TIBXSQLVAR::IsNull() const noexcept {
    return (var_->sqltype & 1) != 0 && indicator_ < 0;
}

// The stored integer before its scale is applied: 12.34 in a column of scale -2 gives 1234.
// Callers rule out NULL and other types first, since the default branch reads eight bytes.
long long TIBXSQLVAR::UnscaledInteger() const noexcept {
    switch (BaseType()) {
    case SQL_SHORT:
        return Read<ISC_SHORT>(var_->sqldata);
    case SQL_LONG:
        return Read<ISC_LONG>(var_->sqldata);
    default:
        return Read<ISC_INT64>(var_->sqldata);
    }
}

// NULL reads as 0. Scaled integers are cut towards zero, so 1299 with scale -2 gives 12, while
// floating-point values are rounded with halves away from zero, so 2.5 gives 3.
long long TIBXSQLVAR::AsInt64() const {
    if (IsNull())
        return 0;
    const char* data = var_->sqldata;
    switch (BaseType()) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const long long value = UnscaledInteger();
        const int scale = var_->sqlscale;
        if (scale < 0)
            return value / Pow10(-scale);
        if (scale > 0)
            return value * Pow10(scale);
        return value;
    }
    case SQL_FLOAT:
        return std::llround(Read<float>(data));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return std::llround(Read<double>(data));
    case SQL_BOOLEAN:
        return data[0] != 0 ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string text = AsString();
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        // Text that is empty or all spaces counts as 0 and does not raise.
        if (first == std::string::npos)
            return 0;
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        long long value = 0;
        // The number must fill the whole trimmed text: "12a" and "1.5" stop before the end and are
        // refused, and a value too large for long long is reported through ec.
        const auto result = std::from_chars(begin, end, value);
        if (result.ec != std::errc() || result.ptr != end)
            throw EIBClientError("'" + text + "' is not a valid integer value");
        return value;
    }
    default:
        throw EIBClientError("Column " + Name() + " cannot be read as an integer");
    }
}

int TIBXSQLVAR::AsInteger() const {
    return static_cast<int>(AsInt64());
}

// NULL gives an empty string, the same as an empty text; only IsNull tells them apart.
std::string TIBXSQLVAR::AsString() const {
    if (IsNull())
        return {};
    const char* data = var_->sqldata;
    switch (BaseType()) {
    case SQL_TEXT:
        // A CHAR value has no length of its own, so the full described length is returned, padding
        // spaces included.
        return std::string(data, static_cast<std::size_t>(var_->sqllen));
    case SQL_VARYING:
        // A VARCHAR value starts with its two-byte length; sqllen is only the room for it.
        return std::string(data + 2, Read<ISC_USHORT>(data));
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return ScaledText(UnscaledInteger(), var_->sqlscale);
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double v = BaseType() == SQL_FLOAT ? Read<float>(data) : Read<double>(data);
        char text[32];
        // Gives the shortest text that reads back as the same double, whatever the locale. No
        // terminating zero is written, so the end comes from result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, v);
        return std::string(text, result.ptr);
    }
    case SQL_TYPE_DATE:
        return DateText(Read<ISC_DATE>(data));
    case SQL_TYPE_TIME:
        return TimeText(Read<ISC_TIME>(data));
    case SQL_TIMESTAMP: {
        const auto v = Read<ISC_TIMESTAMP>(data);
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
        value.date = Read<ISC_DATE>(var_->sqldata);
        return value;
    case SQL_TIMESTAMP: {
        const auto v = Read<ISC_TIMESTAMP>(var_->sqldata);
        // Marks the value as a timestamp, so that SetDate sends it back with its time part;
        // without the mark only the date would go.
        value.sqlType = SQL_TIMESTAMP;
        value.date = v.timestamp_date;
        value.time = v.timestamp_time;
        return value;
    }
    default:
        throw EIBClientError("Column " + Name() + " cannot be read as a date");
    }
}

// Puts back the type the server described, which an earlier SetInteger, SetString or SetDate may
// have replaced.
void TIBXSQLVAR::SetNull() {
    var_->sqltype = static_cast<short>(describedType_ | 1);
    var_->sqlsubtype = describedSubtype_;
    var_->sqllen = describedLen_;
    var_->sqlscale = describedScale_;
    // Room for the two-byte VARCHAR length, rounded up to eight-byte words: a length of 10 needs
    // 12 bytes, so 19 / 8 gives 2 words. The check matters because CopyValueFrom may have left a
    // smaller storage.
    const std::size_t needed = (static_cast<std::size_t>(describedLen_) + 2 + 7) / 8;
    if (storage_.size() < needed)
        storage_.resize(needed);
    Bind();
    indicator_ = -1;
}

// The value's size picks the type, not the parameter's description: 42 goes as a four-byte
// SQL_LONG, 3000000000 as SQL_INT64. The scale must be reset to 0, or a described scale of -2
// would turn 42 into 0.42.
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
    // Six bytes and the length fill one word exactly; seven bytes take two.
    const std::size_t needed = (bytes.size() + 2 + 7) / 8;
    if (storage_.size() < needed)
        storage_.resize(needed); // grows only: later values of this size reuse it
    const ISC_USHORT length = static_cast<ISC_USHORT>(bytes.size());
    auto* data = reinterpret_cast<char*>(storage_.data());
    std::memcpy(data, &length, sizeof length);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(data + 2, bytes.data(), bytes.size());
    var_->sqltype = SQL_VARYING | 1;
    var_->sqllen = static_cast<short>(bytes.size());
    var_->sqlscale = 0;
    // Text parameters keep the character set the server described; the bytes are already
    // in the connection's character set.
    const short base = static_cast<short>(describedType_ & ~1);
    // For a text type the subtype names a character set. The subtype described for a number or
    // blob means something else, so it is not carried over.
    var_->sqlsubtype = base == SQL_TEXT || base == SQL_VARYING ? describedSubtype_ : 0;
    Bind();
    indicator_ = 0;
}

// Anything not marked SQL_TIMESTAMP is sent as a plain date, and its time part is dropped.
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

// Copies the value with its current type but keeps this parameter's own described type, so a later
// SetNull still restores the right one. Bind is needed because the bytes now live in this object's
// copy.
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
// The descriptor

namespace ibx {

SqlDescriptor::SqlDescriptor(int count) {
    Resize(count);
}

// The variables go first because they point into raw_, which is rebuilt here. The length is
// rounded up to whole eight-byte words, and sqln tells the client how many XSQLVARs there is room
// for.
void SqlDescriptor::Resize(int count) {
    vars_.clear();
    raw_.assign((XSQLDA_LENGTH(count) + 7) / 8, 0);
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = static_cast<ISC_SHORT>(count);
}

void SqlDescriptor::Setup(bool forOutput) {
    vars_.clear();
    XSQLDA* da = Get();
    // Reserved up front: each variable's storage pointer is handed to the XSQLVAR, and the
    // callers hold references, so the vector must not move its elements.
    vars_.reserve(static_cast<std::size_t>(da->sqld));
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR* var = &da->sqlvar[i];
        TIBXSQLVAR& v = vars_.emplace_back(TIBXSQLVAR(var));
        // The description is saved before anything below changes the XSQLVAR, since the Set
        // methods overwrite those same fields.
        v.describedType_ = static_cast<short>(var->sqltype & ~1);
        v.describedSubtype_ = var->sqlsubtype;
        v.describedLen_ = var->sqllen;
        v.describedScale_ = var->sqlscale;
        std::size_t bytes = static_cast<std::size_t>(var->sqllen);
        if (v.describedType_ == SQL_VARYING)
            bytes += 2;
        // At least 16 bytes: a parameter may later carry any fixed-size value in place.
        v.storage_.assign(std::max<std::size_t>((bytes + 7) / 8, 2), 0);
        if (forOutput) {
            // Ask for an indicator on every column, so NULL is read the same way for all.
            var->sqltype = static_cast<short>(var->sqltype | 1);
            v.Bind();
            v.indicator_ = -1;
        } else {
            // A parameter starts as NULL, so one that is not given a value is sent as NULL.
            v.SetNull();
        }
    }
}

void SqlDescriptor::ResetParams() {
    for (TIBXSQLVAR& v : vars_)
        v.SetNull();
}

void SqlDescriptor::ClearValues() noexcept {
    for (TIBXSQLVAR& v : vars_)
        v.Clear();
}

// Links each later use of a name to its first place: A, B, A records the pair (2, 0). Unnamed
// markers have empty names and stay independent of one another. The map's views point into `names`
// and end with this call.
void SqlDescriptor::SetNames(const std::vector<std::string>& names) {
    repeats_.clear();
    std::map<std::string_view, std::size_t> firstPlace;
    for (std::size_t i = 0; i < names.size() && i < vars_.size(); ++i) {
        if (names[i].empty())
            continue;
        const auto [place, added] = firstPlace.emplace(names[i], i);
        if (!added)
            repeats_.emplace_back(i, place->second);
    }
}

// Overwrites whatever was set directly at a later place. The order of the pairs does not matter,
// since a first place is never itself a repeat.
void SqlDescriptor::CopyRepeatedNames() {
    for (const auto& [place, first] : repeats_)
        vars_[place].CopyValueFrom(vars_[first]);
}

} // namespace ibx
