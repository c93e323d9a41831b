#pragma once
// Text split into its lines, as the settings file, the state files, a password file and the
// lines for the journal are read: a line ends at LF, and a CR before it (or at the very end)
// is no part of it, so a file written on Windows reads as one written here.

#include <string_view>
#include <vector>

namespace platform {

/// The first line of `text`, without its LF or CR LF; `text` is left with what follows that
/// LF (nothing, after the last line).
std::string_view TakeLine(std::string_view& text) noexcept;

/// The lines of `text`, each as TakeLine gives it; a final LF ends the last line and starts
/// no empty one after it. The views point into `text`.
std::vector<std::string_view> Lines(std::string_view text);

} // namespace platform
