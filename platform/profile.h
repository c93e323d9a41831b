#pragma once
// The settings-file reader: one value of an INI-style file, by the Windows profile API's rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The most bytes a profile file may hold; a larger one reads as missing.
inline constexpr std::size_t kProfileFileSizeCap = 1024 * 1024;

/// Why fileName reads as a missing profile file, as a phrase to follow its name ("does not
/// exist", "is a FIFO, not a regular file", "is larger than 1 MiB"); empty when it is read.
/// Only a regular file is read, opened without blocking, so a FIFO, a device or a directory
/// in its place never stalls or floods a program.
std::string ProfileFileProblem(const std::string& fileName);

/// A profile file read once, so that several values come from one reading of it.
struct ProfileFile {
    std::string Name;                   ///< the name it was read by
    std::optional<std::string> Content; ///< absent when it reads as missing
    std::string Problem;                ///< why it reads as missing (ProfileFileProblem)
};

/// Reads fileName whole, by the rules of ProfileFileProblem.
ProfileFile ReadProfileFile(const std::string& fileName);

/// One value of a file read by ReadProfileFile, by the rules of GetPrivateProfileString.
std::string ProfileString(const ProfileFile& file, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize = 2048);

/// The key names of the first section `section` (matched without regard to ASCII case) of a
/// file read by ReadProfileFile, as written but for the blanks around them, in the file's
/// order: the keys ProfileString looks among. None for a missing file or section.
std::vector<std::string> ProfileKeyNames(const ProfileFile& file, std::string_view section);

/// Reads one value from an INI-style profile file with the rules of the Windows profile API:
/// section and key names match without regard to ASCII case, the value is the text after the
/// first "=" without surrounding blanks and one pair of enclosing quotes, cut to bufferSize - 1
/// bytes. A missing file (or one ProfileFileProblem refuses), section or key gives defaultValue
/// (without trailing blanks); a key written with an empty value gives the empty string. The file is
/// only read, never created, and its bytes are returned unchanged.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize = 2048);

} // namespace platform
