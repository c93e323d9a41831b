#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// Reads one value from an INI-style profile file with the rules of the Windows profile API:
/// section and key names match without regard to ASCII case, the value is the text after the
/// first "=" without surrounding blanks and one pair of enclosing quotes, cut to bufferSize - 1
/// bytes. A missing file, section or key gives defaultValue (without trailing blanks); a key
/// written with an empty value gives the empty string. The file is only read, never
/// created, and its bytes are returned unchanged.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize = 2048);

} // namespace platform
