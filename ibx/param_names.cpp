#include "ibx/param_names.h"

#include "platform/ascii.h"

namespace ibx {
namespace {

constexpr bool IsNameStart(char c) noexcept {
    return platform::IsAsciiLetter(c) || c == '_';
}
constexpr bool IsNamePart(char c) noexcept {
    return platform::IsAsciiLetter(c) || platform::IsAsciiDigit(c) || c == '_' || c == '$';
}

/// The text begins with EXECUTE BLOCK (blanks and case aside).
bool IsExecuteBlock(std::string_view sql) {
    std::size_t i = 0;
    auto word = [&] {
        while (i < sql.size() &&
               (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n'))
            ++i;
        const std::size_t start = i;
        while (i < sql.size() && IsNamePart(sql[i]))
            ++i;
        return sql.substr(start, i - start);
    };
    return platform::SameName(word(), "EXECUTE") && platform::SameName(word(), "BLOCK");
}

/// Copies the text, handing each ":name" outside literals, quoted names, comments and an
/// EXECUTE BLOCK's body to `named`, which appends what stands for it, and each plain "?" to
/// `unnamed`.
template <typename Named, typename Unnamed>
std::string RewriteParams(std::string_view sql, Named named, Unnamed unnamed) {
    std::string out;
    out.reserve(sql.size());
    // What is copied unchanged up to its end: a literal or quoted name (a doubled quote
    // inside is two of them in a row), a line comment, a block comment.
    auto copyThrough = [&](std::size_t from, std::size_t end, std::size_t tail) {
        const std::size_t stop = end == std::string_view::npos ? sql.size() : end + tail;
        out.append(sql.substr(from, stop - from));
        return stop;
    };
    // In an EXECUTE BLOCK only the input list before the AS that opens the body holds
    // parameters; ":name" in the body is one of the block's own variables.
    const bool block = IsExecuteBlock(sql);
    int depth = 0;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        if (block && IsNameStart(c)) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsNamePart(sql[end]))
                ++end;
            const std::string_view word = sql.substr(i, end - i);
            if (depth == 0 && platform::SameName(word, "AS")) {
                out.append(sql.substr(i));
                break;
            }
            out.append(word);
            i = end;
        } else if (c == '\'' || c == '"') {
            i = copyThrough(i, sql.find(c, i + 1), 1);
        } else if (c == '-' && next == '-') {
            i = copyThrough(i, sql.find('\n', i), 0);
        } else if (c == '/' && next == '*') {
            i = copyThrough(i, sql.find("*/", i + 2), 2);
        } else if (c == ':' && IsNameStart(next)) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsNamePart(sql[end]))
                ++end;
            named(out, sql.substr(i + 1, end - i - 1));
            i = end;
        } else {
            if (c == '?')
                unnamed();
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

PositionalSql ReplaceNamedParams(std::string_view sql) {
    PositionalSql result;
    result.text = RewriteParams(
        sql,
        [&](std::string& out, std::string_view name) {
            result.names.push_back(platform::AsciiUpper(name));
            out += '?';
        },
        [&] { result.names.emplace_back(); });
    return result;
}

std::string SuffixNamedParams(std::string_view sql, std::string_view suffix) {
    return RewriteParams(
        sql,
        [&](std::string& out, std::string_view name) {
            out += ':';
            out.append(name);
            out.append(suffix);
        },
        [] {});
}

} // namespace ibx
