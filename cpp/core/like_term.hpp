// The bare term inside a LIKE query written with backslash escapes (ESCAPE '\').
//
// A backslash makes the character after it literal; every other "%" is a
// wildcard. The term is the query without its leading and trailing wildcard
// "%" characters, both as a pattern and as the plain text it spells:
//   like_term("%parse%")  -> pattern "parse",    literal "parse"
//   like_term("%50\\%%")  -> pattern "50\\%",    literal "50%"
//   like_term("my\\_name") -> pattern "my\\_name", literal "my_name"
// Without backslashes, pattern == literal == the query with every leading
// and trailing "%" removed (Python's query.strip("%")).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dq::like {

struct Term {
    std::string pattern;  // still a LIKE pattern: escapes and inner wildcards kept
    std::string literal;  // the pattern with each escaping backslash removed
};

// Works on UTF-8 bytes: "\" and "%" never occur inside a multi-byte
// character. A backslash at the very end escapes nothing and stays as it is.
Term like_term(std::string_view query);

// Bounds of every name that a query can match, when it begins with literal
// characters: under SQLite's NOCASE collation each match lies in
// [lower, upper). lower is the literal start with its ASCII letters lowered;
// upper is lower with its last character one code point higher:
//   literal_range("Get\\_%x") -> {"get_", "get`"}
// A NUL ends the query, as it ends a pattern for SQLite's LIKE:
//   literal_range("get\0x%") -> {"get", "geu"}
// Nothing when the query begins with a wildcard or is empty, or when no code
// point follows the last one.
struct Range {
    std::string lower, upper;
};
std::optional<Range> literal_range(std::string_view query);

}  // namespace dq::like
