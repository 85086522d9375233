// Python's str.lower() for UTF-8 text.
//
// The full lower-case mapping of the host's Unicode version (one character
// can lower to two: U+0130 gives "i" and U+0307), with CPython's Final_Sigma
// rule for U+03A3 (a cased letter before it, none after it, case-ignorable
// characters skipped on both sides):
//   py_lower("ÀB") == "àb"; py_lower("ΟΔΟΣ") == "οδος"; py_lower("ΣΑ") == "σα"
#pragma once

#include <string>
#include <string_view>

namespace dq::text {

// Appends str.lower() of `text` to `out`. `text` is UTF-8 in which lone
// surrogates may appear in their three-byte form; they stay as they are, and
// so does each byte that is not part of a valid sequence. The Final_Sigma
// context is bounded by `text`. Never fails.
void append_py_lower(std::string_view text, std::string& out);

// str.lower() of `text` (see append_py_lower).
std::string py_lower(std::string_view text);

}  // namespace dq::text
