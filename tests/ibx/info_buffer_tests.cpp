// The answers of the information calls read without a database: integers of every length
// and sign, and items found, missing or cut short.

#include "ibx/info_buffer.h"

#include <ibase.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// `bytes` is a bare value, without the item code and length that come before it in an answer.
struct IntegerCase {
    const char* what;
    std::string bytes;
    long long value;
};

// The `s` suffix takes the length from the literal, so zero bytes stay in the string; built from a
// plain pointer, "\x00\x80" would be empty. The sign comes from the last byte at whatever length:
// 00 00 ff is 0xff0000 in 24 bits, 16711680 - 16777216 = -65536. Nine bytes do not fit the result
// and read 0, even when the value in them is small.
const IntegerCase kIntegerCases[] = {
    {"no bytes", ""s, 0},
    {"one byte", "\x05"s, 5},
    {"one byte, highest positive", "\x7f"s, 127},
    {"one byte, sign set", "\xff"s, -1},
    {"two bytes, little-endian", "\x01\x02"s, 0x0201},
    {"two bytes, sign in the last byte only", "\xff\x7f"s, 32767},
    {"two bytes, sign set", "\x00\x80"s, -32768},
    {"four bytes, a row count", "\x10\x27\x00\x00"s, 10000},
    {"four bytes, highest", "\xff\xff\xff\x7f"s, INT_MAX},
    {"four bytes, lowest", "\x00\x00\x00\x80"s, INT_MIN},
    {"three bytes, sign set", "\x00\x00\xff"s, -65536},
    {"eight bytes", "\x01\x00\x00\x00\x00\x00\x00\x01"s, 0x0100000000000001LL},
    {"eight bytes, lowest", "\x00\x00\x00\x00\x00\x00\x00\x80"s, LLONG_MIN},
    {"more than eight bytes", "\x01\x00\x00\x00\x00\x00\x00\x00\x00"s, 0},
};

TEST(InfoBuffer, IntegersAreLittleEndianWithTheSignInTheLastByte) {
    for (const IntegerCase& c : kIntegerCases)
        EXPECT_EQ(ibx::InfoInteger(c.bytes), c.value) << c.what;
}

// An item is its code, a length of two bytes with the low one first, and then the value.
// "\x3e\x01\x00\x03" is thus code 62, length 1, value 3, and the search reaches a later item by
// stepping over the lengths before it.
struct ItemCase {
    const char* what;
    std::string buffer;
    char code;
    // An item of length 0 is found and holds an empty string, which differs from no value here.
    std::optional<std::string> value; ///< none: not found
};

// A statement type item (21, four bytes) and a dialect item (62, one byte), as the calls
// answer them, in several surroundings.
const ItemCase kItemCases[] = {
    {"the first item", "\x15\x04\x00\x02\x00\x00\x00\x01"s, isc_info_sql_stmt_type,
     "\x02\x00\x00\x00"s},
    {"an item after another", "\x15\x04\x00\x02\x00\x00\x00\x3e\x01\x00\x03\x01"s,
     isc_info_db_sql_dialect, "\x03"s},
    {"an empty value", "\x3e\x00\x00\x01"s, isc_info_db_sql_dialect, ""s},
    {"not among the items", "\x15\x04\x00\x02\x00\x00\x00\x01"s, isc_info_db_sql_dialect,
     std::nullopt},
    {"after the end", "\x01\x3e\x01\x00\x03"s, isc_info_db_sql_dialect, std::nullopt},
    {"after a truncated answer", "\x02\x3e\x01\x00\x03"s, isc_info_db_sql_dialect, std::nullopt},
    {"after an error item", "\x03\x3e\x01\x00\x03"s, isc_info_db_sql_dialect, std::nullopt},
    {"a length past the end", "\x3e\x05\x00\x03"s, isc_info_db_sql_dialect, std::nullopt},
    {"a length that reads negative", "\x3e\x00\x80\x03"s, isc_info_db_sql_dialect, std::nullopt},
    {"an earlier length past the end", "\x15\x09\x00\x02\x00\x00\x00\x3e\x01\x00\x03"s,
     isc_info_db_sql_dialect, std::nullopt},
    {"a length cut short", "\x3e\x01"s, isc_info_db_sql_dialect, std::nullopt},
    {"no bytes", ""s, isc_info_db_sql_dialect, std::nullopt},
    {"the counters of isc_info_sql_records",
     "\x17\x0f\x00\x0d\x04\x00\x07\x00\x00\x00\x0e\x04\x00\x10\x00\x00\x00\x01\x01"s,
     isc_info_sql_records, "\x0d\x04\x00\x07\x00\x00\x00\x0e\x04\x00\x10\x00\x00\x00\x01"s},
    {"one counter among the counters",
     "\x0d\x04\x00\x07\x00\x00\x00\x0e\x04\x00\x10\x00\x00\x00\x01"s, isc_info_req_insert_count,
     "\x10\x00\x00\x00"s},
};

TEST(InfoBuffer, AnItemIsFoundOnlyWithinTheAnswer) {
    for (const ItemCase& c : kItemCases) {
        // The result is a view and holds no bytes of its own; it can be read here because the
        // table it was searched in outlives it.
        const std::optional<std::string_view> found = ibx::FindInfoItem(c.buffer, c.code);
        // A mismatch has to end the test here, since the comparison below reads `c.value`, which
        // may hold nothing.
        ASSERT_EQ(found.has_value(), c.value.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(std::string(*found), *c.value) << c.what;
        }
    }
}

} // namespace
