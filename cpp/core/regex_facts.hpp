// Facts about a regular expression read from its text, for skipping text that cannot match.
//
// The readings are deliberately narrow: each gives up (returns "" or false)
// on whatever it does not fully understand, so that what it states holds:
//   required_literal("def \\w+\\(self") == "(self";  required_literal("a|b") == ""
//   single_line_pattern("\\w+Error\\b") == true;  single_line_pattern("a\\s+b") == false
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dq::regex {

// The longest run of literal characters that every match of `pattern`
// (PCRE2 syntax, UTF-8, matched case-sensitively) contains, or "" when none
// is known: for a top-level alternation, any option setting or verb, \Q,
// escapes with arguments, POSIX classes and the like.
std::string required_literal(std::string_view pattern);

// Whether no match of `pattern`, nor any attempt at one, can reach past the
// end of a line when the pattern runs multi-line (^ and $ at every line
// boundary) over a whole text without U+001C..U+001E: only literal
// characters that are not line boundaries, ".", \w, \d, \b, \B, escaped
// punctuation, classes of such characters that are not negated, groups
// (plain, named, or with the options i, n, x, U), alternation and
// quantifiers. Such a pattern matches within a line of the text exactly
// where it matches that line alone.
bool single_line_pattern(std::string_view pattern);

}  // namespace dq::regex
