#pragma once
// WIN1251 text, as the database server delivers it, decoded for a person to read.

#include <string>
#include <string_view>

namespace platform {

/// Converts single-byte WIN1251 text (as the database server delivers it) to UTF-8 for a
/// person to read. Bytes below 0x80 pass unchanged; 0x98, which the code page leaves
/// unassigned, becomes U+FFFD.
std::string Win1251ToUtf8(std::string_view text);

/// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

/// Text of unknown origin for a person to read: taken as it is when it is valid UTF-8,
/// otherwise as WIN1251 and converted. Meant for messages, which may mix the server's WIN1251
/// text with names we handed over as UTF-8 (database names). WIN1251 Cyrillic is almost never
/// valid UTF-8 (its letters lie above 0xBF, where UTF-8 wants continuation bytes).
std::string TextToUtf8(std::string_view text);

} // namespace platform
