/*
 * Writes a calendar day as text and reads it back strictly, refusing text of any other shape.
 */
#include "transfer/iso_day.h"

#include <charconv>
#include <cstdio>

using namespace std::chrono;

std::string IsoDay(year_month_day day) {
    // Long enough even for a year of six characters, as in "-32767-12-31", and the closing zero.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::optional<year_month_day> ParseIsoDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto number = [text](std::size_t from, std::size_t length, int& value) {
        const char* first = text.data() + from;
        const auto [stop, error] = std::from_chars(first, first + length, value);
        // from_chars takes a minus sign and stops quietly at a character that is no digit, so both
        // are tested: "-5" and "5 " are no month.
        return error == std::errc{} && stop == first + length && first[0] != '+' && first[0] != '-';
    };
    int y = 0, m = 0, d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d))
        return std::nullopt;
    const year_month_day day{year{y}, month{static_cast<unsigned>(m)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    // 2023-02-30 has the right shape and is refused here.
    if (!day.ok())
        return std::nullopt;
    return day;
}
