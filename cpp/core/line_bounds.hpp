// Line boundaries under Python's line rules: where lines end and begin, and how many there are.
//
// Lines end where str.splitlines() ends them: LF, CR, CR LF (one boundary),
// VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029; a boundary at the very end
// opens no further line. Text is UTF-8 and positions are byte offsets:
//   find_line_end("ab\r\ncd", 0) == 2;  boundary_length("ab\r\ncd", 2) == 2
//   find_line_start("ab\r\ncd", 5, 0) == 4;  count_lines("a\nb\n", 0, 4) == 2
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace dq::search {

namespace detail {

// 1: a one-byte boundary; 2: the lead byte of U+0085; 3: that of U+2028/9.
extern const std::array<unsigned char, 256> kBoundaryLead;

inline unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

}  // namespace detail

// Length in bytes of the line boundary that begins at text[i] (2 for CR LF
// and U+0085, 3 for U+2028 and U+2029), or 0 when none begins there (or i
// is at or past the end). Inline: scans call it from line to line.
[[gnu::always_inline]] inline std::size_t boundary_length(std::string_view text, std::size_t i) {
    using detail::byte_at;
    if (i >= text.size()) return 0;
    switch (detail::kBoundaryLead[byte_at(text, i)]) {
        case 1:
            return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        case 2:
            return i + 1 < text.size() && byte_at(text, i + 1) == 0x85 ? 2 : 0;
        case 3:
            return i + 2 < text.size() && byte_at(text, i + 1) == 0x80 &&
                           (byte_at(text, i + 2) == 0xA8 || byte_at(text, i + 2) == 0xA9)
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

// Index of the first line boundary at or after `from`, or text.size().
std::size_t find_line_end(std::string_view text, std::size_t from);

// Index just after the last line boundary that ends at or before `pos`,
// and never below `floor` (a known line start at or before `pos`).
std::size_t find_line_start(std::string_view text, std::size_t pos, std::size_t floor);

// The number of line boundaries in text[from, to), where `from` and `to`
// are line starts (or text.size()): how many lines begin in that range.
std::size_t count_lines(std::string_view text, std::size_t from, std::size_t to);

// The line before the one that begins at `start` (> 0), as [begin, end).
std::pair<std::size_t, std::size_t> line_before(std::string_view text, std::size_t start);

}  // namespace dq::search
