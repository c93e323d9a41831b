#pragma once
// ASCII case folding for names: the database layer's (parameter-block items, column and
// parameter names) and the settings file's (sections and keys). The C library's
// toupper/tolower and strcasecmp follow the process locale, which Qt sets from the
// environment: in a Turkish locale "i" folds to a dotted capital, and in a single-byte
// Cyrillic one bytes above 0x7F fold too, so names stop matching. These names are ASCII by
// their own rules, so the fold is ASCII alone.

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

/// The capital of an ASCII small letter; any other byte unchanged.
constexpr char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The small letter of an ASCII capital; any other byte unchanged.
constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// An ASCII letter, small or capital.
constexpr bool IsAsciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// An ASCII digit.
constexpr bool IsAsciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

/// The text with its ASCII small letters made capitals; other bytes unchanged.
inline std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return AsciiUpper(c); });
    return upper;
}

/// The text with its ASCII capitals made small letters; other bytes unchanged.
inline std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
    return lower;
}

/// Equal without regard to ASCII case.
constexpr bool SameName(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

} // namespace platform
