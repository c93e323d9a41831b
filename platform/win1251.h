#pragma once
// WIN1251 text, as the database server delivers it, decoded for a person to read.

#include <string>
#include <string_view>

namespace platform {

/// Converts single-byte WIN1251 text (as the database server delivers it) to UTF-8 for a
/// person to read. Bytes below 0x80 pass unchanged; 0x98, which the code page leaves
/// unassigned, becomes U+FFFD.
std::string Win1251ToUtf8(std::string_view text);

} // namespace platform
