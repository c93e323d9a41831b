#pragma once
// Small pieces both programs' command lines share: an argument shown safely, a usage text filled
// in.

#include <string>
#include <string_view>

namespace platform {

/// The argument as it may be shown on a terminal: control characters become '?'.
std::string PrintableArgument(std::string_view argument);

/// Replaces the first `mark` in `text` with `value` (a usage text's placeholders).
void ReplaceMark(std::string& text, std::string_view mark, std::string_view value);

} // namespace platform
