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

}  // namespace dq::like
