#pragma once
// A day as the programs write it for people and in their files: "YYYY-MM-DD".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// A day as "YYYY-MM-DD".
std::string IsoDay(std::chrono::year_month_day day);

/// "YYYY-MM-DD" read back; nothing for any other text or an impossible day.
std::optional<std::chrono::year_month_day> ParseIsoDay(std::string_view text);
