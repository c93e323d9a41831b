#pragma once
// ASCII case folding for the layer's names (parameter-block items, column and parameter
// names). The C library's toupper/tolower follow the process locale, which Qt sets from the
// environment; in a Turkish locale "i" folds to a dotted capital and names stop matching.
// Names here are ASCII by the engine's rules, so the fold is ASCII alone.

#include <algorithm>
#include <string>
#include <string_view>

namespace ibx {

constexpr char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool IsAsciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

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
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

/// Equal without regard to ASCII case.
constexpr bool SameName(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

} // namespace ibx
