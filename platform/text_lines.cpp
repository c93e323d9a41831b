/*
 * Splits text without copying it: Lines calls TakeLine until nothing is left.
 */
#include "platform/text_lines.h"

namespace platform {

std::string_view TakeLine(std::string_view& text) noexcept {
    const std::size_t end = text.find('\n');
    // With no LF, end is npos and substr takes the whole rest.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty())
        lines.push_back(TakeLine(text));
    return lines;
}

} // namespace platform
