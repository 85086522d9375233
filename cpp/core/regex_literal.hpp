// The longest literal text that every match of a regular expression holds.
//
// Used to skip text that cannot match before running the engine. The
// reading is deliberately narrow and gives up (returns "") on whatever it
// does not fully understand, so that a text it returns is always required:
//   required_literal("def \\w+\\(self") == "(self";  required_literal("a|b") == ""
#pragma once

#include <string>
#include <string_view>

namespace dq::regex {

// The longest run of literal characters that every match of `pattern`
// (PCRE2 syntax, UTF-8, matched case-sensitively) contains, or "" when none
// is known: for a top-level alternation, any option setting or verb, \Q,
// escapes with arguments, POSIX classes and the like.
std::string required_literal(std::string_view pattern);

}  // namespace dq::regex
