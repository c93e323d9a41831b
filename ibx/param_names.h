#pragma once
// Named parameters (":name") to the positional ones ("?") the server takes.

#include <string>
#include <string_view>
#include <vector>

namespace ibx {

/// A statement text as the server takes it, and the name of each of its "?" in order.
struct PositionalSql {
    std::string text;
    /// Upper-cased (ASCII) names; an unnamed "?" of the original text has an empty name.
    std::vector<std::string> names;
};

/// Replaces each ":name" outside string literals, quoted names and comments with "?". A
/// name starts with an ASCII letter or "_" and goes on with letters, digits, "_" and "$".
/// In an EXECUTE BLOCK only its input list is rewritten: from the AS that opens its body on,
/// ":name" is one of the block's own variables and stays as written.
PositionalSql ReplaceNamedParams(std::string_view sql);

/// The same text with `suffix` added to each ":name" that ReplaceNamedParams would replace,
/// so that one statement can hold several copies of another, each with parameters of its own.
std::string SuffixNamedParams(std::string_view sql, std::string_view suffix);

} // namespace ibx
