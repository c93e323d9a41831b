#pragma once
// Connection and transaction parameter blocks, built from the components' `Params` lines
// ("name=value" or a bare flag) through one table each. Names match without regard to
// ASCII case; lengths are checked here, and a refusal names the line's name, never its
// value, since the value may be the password.

#include <cstddef>
#include <string>
#include <vector>

namespace ibx {

/// The connection parameter block for these lines, in their order, after the item that
/// says the database name and the block's texts are UTF-8. Raises EIBClientError for an
/// unknown name or a value the block or the server cannot take. The block is made in one
/// buffer that never grows, so the caller's wipe reaches its only copy of the password.
std::string BuildDpb(const std::vector<std::string>& params);

/// The longest user name BuildDpb passes: Firebird 3 holds a user name in 31 bytes.
inline constexpr std::size_t kUserNameMaxBytes = 31;
/// The longest password BuildDpb passes: a parameter block's value has a one-byte length.
inline constexpr std::size_t kPasswordMaxBytes = 255;

/// The transaction parameter block: isc_tpb_version3, then one item per line.
std::string BuildTpb(const std::vector<std::string>& params);

} // namespace ibx
