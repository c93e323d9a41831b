#pragma once
// Reading the answers of the information calls (isc_database_info, isc_dsql_sql_info): a run
// of items, each a one-byte code, a two-byte length and that many bytes of value, ended by
// isc_info_end. A value may itself be such a run (isc_info_sql_records holds one counter an
// item). Plain functions over bytes, so that they are tested without a database.

#include <optional>
#include <string_view>

namespace ibx {

/// The integer held in `bytes` as the client library's isc_portable_integer reads it:
/// little-endian whatever the host, the last byte signed. 0 for no bytes or more than eight.
/// Ours rather than the library's so that a buffer is read without the library loaded.
long long InfoInteger(std::string_view bytes) noexcept;

/// The value of the first item `code` in the run `items`. None when the run ends before it
/// (isc_info_end, isc_info_truncated, isc_info_error or the bytes' end) or when an item's
/// length would take it past the bytes' end.
std::optional<std::string_view> FindInfoItem(std::string_view items, char code) noexcept;

} // namespace ibx
