// Python-compatible rules for text held as UTF-8 (lone surrogates allowed).
//
// Strings from the host arrive as UTF-8 in which a lone surrogate is its
// three-byte form (see host::utf8). These helpers count and classify code
// points the way CPython's str does, so lengths and strips agree with it:
//   code_points("héllo") == 5; py_strip(" \x1c a \u3000") == "a"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dq::text {

// Decodes the code point at text[i] and advances i past it. Invalid bytes
// decode as themselves (one byte each), so scanning never stops early.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of one code point (a surrogate gets its three-byte form).
void append_code_point(char32_t c, std::string& out);

// Number of code points, as len() of the Python str.
std::size_t code_points(std::string_view text);

// str.isspace() for one code point: ASCII blanks, U+001C..U+001F, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_py_space(char32_t c);

// str.strip() with no argument.
std::string_view py_strip(std::string_view text);

// str.rstrip() with no argument.
std::string_view py_rstrip(std::string_view text);

// `part in text` for two str: byte search finds exactly the code point
// matches, since no UTF-8 sequence starts inside another.
//   contains("src/app.py", "app") == true; contains("a", "") == true
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// str.split() with no argument: the runs of non-whitespace, in order, as
// views into `text`: py_split(" a  b\u3000c ") == {"a", "b", "c"}.
std::vector<std::string_view> py_split(std::string_view text);

}  // namespace dq::text
