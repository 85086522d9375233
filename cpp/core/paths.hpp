// Index path forms: lexical normalisation and file-pattern conversions for SQL LIKE.
//
// Text is UTF-8 (lone surrogates in their three-byte form are fine): the
// separators and pattern characters are ASCII, so multi-byte sequences are
// never split or changed.
#pragma once

#include <string>
#include <string_view>

namespace dq::paths {

// The stored form of a repository path. "/" and "\" both separate parts on
// every platform. A drive ("C:", ASCII letter and colon) or a network prefix
// (two separators, a server, a separator and a share) stays in front; a
// separator after it makes the path absolute. Empty and "." parts go; ".."
// removes the part before it unless that is "..", and is dropped at the root
// of an absolute path but kept at the start of a relative one. No prefix and
// no parts give ".". The result uses "/" only.
//   normalize_path("a/b/../c") == "a/c"; normalize_path("\\\\srv\\sh\\x") == "//srv/sh/x"
// Never fails.
std::string normalize_path(std::string_view path);

// A broad LIKE pattern for a shell-style pattern: "\" becomes "/", then
// "**/*", "**/", "**" and "*" each become "%" (every occurrence, left to
// right, one rule after the other). "?", brackets, "%" and "_" stay.
//   glob_to_like("src/**/test_*.py") == "src/%test_%.py"
std::string glob_to_like(std::string_view pattern);

// The text with "\" doubled, then "%" and "_" escaped by "\", for a LIKE
// condition written with ESCAPE '\'.
//   escape_like_pattern("src/my_file.py") == "src/my\\_file.py"
std::string escape_like_pattern(std::string_view text);

// The text with "[", "*" and "?" each put in brackets ("[[]", "[*]", "[?]"),
// so that a GLOB pattern made from it matches the text literally.
//   escape_glob("a[1]*?") == "a[[]1][*][?]"
std::string escape_glob(std::string_view text);

// The LIKE pattern that narrows the rows a wildcard pattern is tested on:
// glob_to_like, then every "?" becomes "_" and every bracket expression (a
// "[" up to the next "]") one "_". A "]" right after "[!" belongs to the set,
// as the wildcard rules read it, so "[!]" with no later "]" stays literal.
//   glob_to_sql_like("src/[ab]?.py") == "src/__.py"
std::string glob_to_sql_like(std::string_view pattern);

// The wildcard pattern for exact matching: "\" becomes "/", then "**/"
// becomes "*/" and "**" becomes "*" (every occurrence, left to right).
//   normalize_fnmatch_pattern("src/**/x?.py") == "src/*/x?.py"
std::string normalize_fnmatch_pattern(std::string_view pattern);

}  // namespace dq::paths
