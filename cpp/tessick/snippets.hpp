// Source snippets of packed symbols: lines of a file's bytes read as the host reads text files.
//
// The bytes are taken as UTF-8 with undecodable bytes replaced and line
// ends normalised, and the symbol's lines are cut to the per-symbol and
// per-pack allowances:
//   snippet_of("a\r\nb\n  \n", 1, 3, 50, 500) -> {"a\nb", 3}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dq::tessick {

inline constexpr std::int64_t kDefaultMaxSnippetLinesPerSymbol = 50;
inline constexpr std::int64_t kDefaultMaxTotalSnippetLines = 500;

struct Snippet {
    std::string text;    // trailing whitespace removed; may be empty
    std::int64_t lines;  // lines selected, blank trailing ones included
};

// The snippet of lines start_line..end_line (1-based, inclusive) of the file
// bytes `raw`: at most `per_symbol` lines from the start line, and at most
// `allowance` lines; nothing when no line is selected. Only the selected
// lines are decoded and copied. Throws std::bad_alloc when they cannot be
// held.
std::optional<Snippet> snippet_of(std::string_view raw, std::int64_t start_line, std::int64_t end_line,
                                  std::int64_t per_symbol, std::int64_t allowance);

}  // namespace dq::tessick
