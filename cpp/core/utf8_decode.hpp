// Decoding bytes as UTF-8 the way bytes.decode("utf-8", "replace") does.
//
// Each maximal subpart of an ill-formed sequence becomes one U+FFFD, as
// CPython (and the Unicode standard's recommended practice) replaces it:
//   b"a\xe2\x80b" -> "a\ufffdb";  b"\xed\xa0\x80" -> three U+FFFD
#pragma once

#include <string>
#include <string_view>

namespace dq::text {

// Offset of the first byte of 0x80 or above at or after `from` (the first
// byte that is not ASCII), or npos.
std::size_t first_non_ascii(std::string_view bytes, std::size_t from = 0);

// Length of the longest prefix of `bytes` that is valid UTF-8 (surrogates
// and overlong forms are not valid).
std::size_t valid_utf8_prefix(std::string_view bytes);

// The text of `bytes` as valid UTF-8: `bytes` itself when it is valid,
// otherwise a copy written to `storage` with the replacements made, and a
// view of `storage`. Never fails.
std::string_view decode_utf8_replace(std::string_view bytes, std::string& storage);

}  // namespace dq::text
