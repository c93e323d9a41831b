#include "ibx/parameter_block.h"

#include "ibx/errors.h"
#include "platform/ascii.h"
#include "platform/secret_memory.h"

#include <ibase.h>

#include <charconv>
#include <string_view>

namespace ibx {
namespace {

struct Line {
    std::string_view name;
    std::string_view value;
    bool hasValue;
};

Line Split(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {line, {}, false};
    return {line.substr(0, equals), line.substr(equals + 1), true};
}

struct Item {
    std::string_view name; ///< lower case
    char code;
};

/// A text item and the most bytes its value may have.
struct TextItem {
    std::string_view name;
    char code;
    std::size_t maxBytes;
};

/// The item of `name` in the table, or nullptr.
template <class T, std::size_t N> const T* Find(const T (&table)[N], std::string_view name) {
    for (const T& item : table)
        if (platform::SameName(item.name, name))
            return &item;
    return nullptr;
}

void AppendInteger(std::string& block, unsigned value) {
    block += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) // little-endian, as parameter blocks carry integers
        block += static_cast<char>((value >> (8 * i)) & 0xff);
}

/// A positive whole number of seconds, or nothing.
bool ParseSeconds(std::string_view text, unsigned& seconds) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return error == std::errc() && end == text.data() + text.size() && seconds > 0;
}

/// Every value travels with a one-byte length. A user name is also a metadata name, which
/// Firebird 3 holds in 31 bytes (kUserNameMaxBytes); a longer one makes a 3.0 server abort in
/// its message code (disconnecting everyone on it), so it never leaves this process.
constexpr TextItem kDpbStrings[] = {
    {"user_name", isc_dpb_user_name, ibx::kUserNameMaxBytes},
    {"password", isc_dpb_password, ibx::kPasswordMaxBytes},
    {"lc_ctype", isc_dpb_lc_ctype, 255},
    {"sql_role_name", isc_dpb_sql_role_name, 255},
    {"lc_messages", isc_dpb_lc_messages, 255},
};
/// Integer items (4 bytes, little-endian). The dialect is no item here: it travels with
/// each statement.
constexpr Item kDpbIntegers[] = {
    {"connect_timeout", isc_dpb_connect_timeout},
};

constexpr Item kTpbFlags[] = {
    {"consistency", isc_tpb_consistency},
    {"concurrency", isc_tpb_concurrency},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"read", isc_tpb_read},
    {"write", isc_tpb_write},
    {"read_committed", isc_tpb_read_committed},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"no_auto_undo", isc_tpb_no_auto_undo},
    {"shared", isc_tpb_shared},
    {"protected", isc_tpb_protected},
    {"exclusive", isc_tpb_exclusive},
};
/// Items with a table name: the table is reserved at the start; "shared", "protected" or
/// "exclusive" follows.
constexpr Item kTpbTables[] = {
    {"lock_write", isc_tpb_lock_write},
    {"lock_read", isc_tpb_lock_read},
};

/// The parameter block bytes for one transaction line.
std::string TpbItem(std::string_view text) {
    const Line line = Split(text);
    if (!line.hasValue) {
        if (const Item* flag = Find(kTpbFlags, line.name))
            return std::string(1, flag->code);
    } else if (const Item* table = Find(kTpbTables, line.name)) {
        // The table name travels with a one-byte length.
        if (line.value.empty() || line.value.size() > 255)
            throw EIBClientError("TPB Constant (" + std::string(text) + ") is invalid");
        std::string item(1, table->code);
        item += static_cast<char>(line.value.size());
        item.append(line.value);
        return item;
    } else if (platform::SameName(line.name, "lock_timeout")) {
        // How long a "wait" transaction waits for a lock, in seconds.
        unsigned seconds = 0;
        if (!ParseSeconds(line.value, seconds))
            throw EIBClientError("TPB Constant (" + std::string(text) + ") is invalid");
        std::string item(1, isc_tpb_lock_timeout);
        AppendInteger(item, seconds);
        return item;
    }
    throw EIBClientError("TPB Constant (" + std::string(text) + ") is unknown");
}

} // namespace

std::string BuildDpb(const std::vector<std::string>& params) {
    // Room for the whole block at once: a block that grew would leave earlier copies of
    // the password in freed memory.
    std::size_t room = 3;
    for (const std::string& line : params)
        room += line.size() + 6;
    std::string dpb;
    dpb.reserve(room);
    dpb += static_cast<char>(isc_dpb_version1);
    // The database name and every text of the block are UTF-8. Without this item the
    // client converts them from the process locale's character set, which is ASCII when
    // no locale is set, and refuses any other letter ("Bad international character").
    dpb += static_cast<char>(isc_dpb_utf8_filename);
    dpb += '\0';
    try {
        for (const std::string& text : params) {
            const Line line = Split(text);
            if (const TextItem* item = Find(kDpbStrings, line.name)) {
                if (line.value.size() > item->maxBytes)
                    throw EIBClientError("The value of " + std::string(line.name) +
                                         " is longer than " + std::to_string(item->maxBytes) +
                                         " bytes, which a connection cannot carry");
                dpb += item->code;
                dpb += static_cast<char>(line.value.size());
                dpb.append(line.value);
            } else if (const Item* integer = Find(kDpbIntegers, line.name)) {
                unsigned value = 0;
                if (!ParseSeconds(line.value, value))
                    throw EIBClientError("DPB Constant (" + std::string(line.name) +
                                         ") is invalid");
                dpb += integer->code;
                AppendInteger(dpb, value);
            } else {
                throw EIBClientError("DPB Constant (" + std::string(line.name) + ") is unknown");
            }
        }
    } catch (...) {
        platform::WipeSecret(dpb); // it may hold the password already
        throw;
    }
    return dpb;
}

std::string BuildTpb(const std::vector<std::string>& params) {
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const std::string& line : params)
        tpb += TpbItem(line);
    return tpb;
}

} // namespace ibx
