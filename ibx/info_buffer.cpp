/*
 * Decodes information-call answers without copying: FindInfoItem steps from item to item by
 * lengths that InfoInteger decodes, and returns a view into the caller's bytes, valid only as long
 * as they are.
 */
#include "ibx/info_buffer.h"

#include <ibase.h>

namespace ibx {

long long InfoInteger(std::string_view bytes) noexcept {
    if (bytes.empty() || bytes.size() > 8)
        return 0;
    unsigned long long value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        value |= static_cast<unsigned long long>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    // The last byte carries the sign: below eight bytes the value is extended with it.
    const std::size_t bits = 8 * bytes.size();
    // The bytes FE FF give 65534 with bit 15 set, so filling the bits from 16 up yields -2; at 64
    // bits that shift would be undefined.
    if (bits < 64 && (value >> (bits - 1)) != 0)
        value |= ~0ULL << bits;
    return static_cast<long long>(value);
}

std::optional<std::string_view> FindInfoItem(std::string_view items, char code) noexcept {
    constexpr std::size_t header = 3; // the code and the two-byte length
    while (items.size() >= header) {
        const char item = items[0];
        if (item == isc_info_end || item == isc_info_truncated || item == isc_info_error)
            return std::nullopt;
        const long long length = InfoInteger(items.substr(1, 2));
        // A length of 0x8000 or more reads as negative and is refused before the cast; the loop
        // condition keeps the subtraction from wrapping.
        if (length < 0 || static_cast<unsigned long long>(length) > items.size() - header)
            return std::nullopt;
        const std::string_view value = items.substr(header, static_cast<std::size_t>(length));
        if (item == code)
            return value;
        // Even an empty value advances three bytes, so the loop ends.
        items.remove_prefix(header + value.size());
    }
    return std::nullopt;
}

} // namespace ibx
