// Named parameters to positional ones, without a database: what is a parameter and what
// only looks like one.

#include "ibx/param_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One statement with named parameters and the two results expected from rewriting it.
struct Case {
    const char* what;
    const char* sql;
    const char* text; ///< as the server gets it
    // One entry for each parameter place, in the order of the places, since values are later given
    // by position. A plain ? has an empty name, and a repeated name is listed again: "id = :n or
    // id = :n + 1" gives N twice.
    std::vector<std::string> names;
};

// Literals, quoted identifiers and comments go through unchanged, even with a colon or ? inside,
// and add no name. In an EXECUTE BLOCK the search for parameters stops at the word AS, because
// colons in the body mark the block's own variables. That AS has to be a whole word: neither
// `hasx` nor `:alias` ends the input list. A name cannot begin with a digit, so `:1` stays as
// written.
const Case kCases[] = {
    {"plain names, upper-cased",
     "select * from t where a = :a and b = :Bee_2$",
     "select * from t where a = ? and b = ?",
     {"A", "BEE_2$"}},
    {"a name used twice keeps both places",
     "where id = :n or id = :n + 1",
     "where id = ? or id = ? + 1",
     {"N", "N"}},
    {"? mixed with names", "values (?, :b, ?)", "values (?, ?, ?)", {"", "B", ""}},
    {"string literal",
     "select ':no' from t where a = :a",
     "select ':no' from t where a = ?",
     {"A"}},
    {"doubled quote inside a literal", "select 'it''s :no' , :a", "select 'it''s :no' , ?", {"A"}},
    {"quoted identifier",
     "select \":no\" from t where \"A:B\" = :a",
     "select \":no\" from t where \"A:B\" = ?",
     {"A"}},
    {"line comment",
     "select 1 -- :no ?\nfrom t where a = :a",
     "select 1 -- :no ?\nfrom t where a = ?",
     {"A"}},
    {"block comment",
     "select /* :no ? */ 1 from t where a = :a",
     "select /* :no ? */ 1 from t where a = ?",
     {"A"}},
    {"unterminated comment runs to the end", "select :a /* :no", "select ? /* :no", {"A"}},
    {"unterminated literal runs to the end", "select :a, ':no", "select ?, ':no", {"A"}},
    {"a colon without a name", "select a : b, :1, ':' from t", "select a : b, :1, ':' from t", {}},
    {"a name ends at the first other character", "where a=:a+:b)", "where a=?+?)", {"A", "B"}},
    {"non-ASCII letters are no part of a name",
     "where a = :a\xd0\xb9",
     "where a = ?\xd0\xb9",
     {"A"}},
    {"execute block: the input list only",
     "EXECUTE BLOCK (x integer = :x, y varchar(5) = ?) returns (r integer) as "
     "begin select count(*) from t where a = :x into :r; suspend; end",
     "EXECUTE BLOCK (x integer = ?, y varchar(5) = ?) returns (r integer) as "
     "begin select count(*) from t where a = :x into :r; suspend; end",
     {"X", ""}},
    {"execute block in small letters, AS in any case",
     "  execute block returns (r integer) As begin r = 1; select 1 from t into :r; end",
     "  execute block returns (r integer) As begin r = 1; select 1 from t into :r; end",
     {}},
    {"a word holding AS is no body",
     "execute block (hasx integer = :alias) as begin end",
     "execute block (hasx integer = ?) as begin end",
     {"ALIAS"}},
    {"outside a block, AS is a plain word",
     "select a as b from t where c = :c",
     "select a as b from t where c = ?",
     {"C"}},
};

TEST(ParamNames, RewritingTable) {
    for (const Case& c : kCases) {
        const ibx::PositionalSql result = ibx::ReplaceNamedParams(c.sql);
        // The text and the names are compared apart, because a right text with a missing or
        // misplaced name would bind values to the wrong places.
        EXPECT_EQ(result.text, c.text) << c.what;
        EXPECT_EQ(result.names, c.names) << c.what;
    }
}

// One statement holding several copies of another: each copy's parameters get a suffix,
// and whatever ReplaceNamedParams leaves alone stays as written.
TEST(ParamNames, SuffixesGoToTheParametersAlone) {
    // The suffix goes right after the name, whose letters keep their case here, unlike in the list
    // ReplaceNamedParams returns. A plain ? has no name to extend and stays as it is.
    const struct {
        const char* sql;
        const char* suffixed;
    } cases[] = {
        {"select * from t where a = :a and b = :Bee_2$",
         "select * from t where a = :a_7 and b = :Bee_2$_7"},
        {"select ':a', \":b\" from t where c = :c -- :d\n/* :e */ and f = ?",
         "select ':a', \":b\" from t where c = :c_7 -- :d\n/* :e */ and f = ?"},
        {"execute block (x integer = :x) as begin select 1 from t into :x; end",
         "execute block (x integer = :x_7) as begin select 1 from t into :x; end"},
        {"select a from t where b = :1", "select a from t where b = :1"},
    };
    // The suffix is made of characters a name may hold, so `:a_7` still reads as one parameter; a
    // suffix beginning with another character would end the name before it.
    for (const auto& c : cases)
        EXPECT_EQ(ibx::SuffixNamedParams(c.sql, "_7"), c.suffixed) << c.sql;
}

} // namespace
