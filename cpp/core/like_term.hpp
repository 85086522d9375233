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
// ASCII characters: under SQLite's NOCASE collation each match lies in
// [lower, upper). lower is that ASCII head with its letters lowered; upper is
// lower with its last byte one higher:
//   literal_range("Get\\_%x") -> {"get_", "get`"}
// Only the ASCII head bounds: LIKE reads a stored name's bytes leniently (an
// overlong or broken sequence as U+FFFD or as the code point it spells, a
// lone continuation byte as U+0080..U+00BF), so the names that match a
// character above ASCII lie in no one byte range; an ASCII character only
// ever matches its own byte or its case pair. `whole` tells that the head is
// the whole literal start, so that SQLite's own LIKE range over the index
// (which takes characters above ASCII too) is this one:
//   literal_range("g\u00e9t%") -> {"g", "h", whole = false}
// A NUL ends the query, as it ends a pattern for SQLite's LIKE:
//   literal_range("get\0x%") -> {"get", "geu"}
// Nothing when the query begins with a wildcard, a character above ASCII or
// is empty.
struct Range {
    std::string lower, upper;
    bool whole = true;
};
std::optional<Range> literal_range(std::string_view query);

}  // namespace dq::like
