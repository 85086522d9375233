// Line matchers for a literal needle: as it is, and under str.lower() on both sides.
//
// Linear in the text, so they never pause for a deadline:
//   LiteralMatcher m("b");  m.next("a\nb", 0, hit, nullptr) == Found::Line;  hit.begin == 2
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/line_matcher.hpp"
#include "core/literal_find.hpp"

namespace dq::search {

// A line matches when it contains `needle` (valid UTF-8); the match is its
// first occurrence. An empty needle matches every line at its start; a
// needle that holds a line boundary, or that is not valid UTF-8, matches no
// line (the text is valid UTF-8, so it cannot hold it).
class LiteralMatcher final : public LineMatcher {
public:
    explicit LiteralMatcher(std::string needle);
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;

private:
    LiteralFind find_;
    bool never_ = false;
};

// A line matches when its str.lower() contains `lowered` (the needle's
// str.lower(), valid UTF-8); the column counts code points of the lowered
// line, as the host's line.lower().find(needle.lower()) does. Only lines
// that hold a character beyond ASCII are lowered (any of them may match:
// U+212A lowers to "k"); in the others the needle is found ignoring the
// case of ASCII letters. An empty needle matches every line at its start;
// one that holds a line boundary, or is not valid UTF-8, matches no line.
class CaselessLiteralMatcher final : public LineMatcher {
public:
    explicit CaselessLiteralMatcher(std::string lowered);
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;
    std::size_t column(std::string_view text, const LineHit& hit) const override;

private:
    // Where the lowered needle lies in str.lower() of `line` (left in lowered_), or npos.
    std::size_t find_lowered(std::string_view line) const;

    LiteralFind ascii_;  // the needle in ASCII lines, either case of its letters
    LiteralFind exact_;  // the needle itself, within a lowered line
    bool ascii_needle_ = false, never_ = false;
    mutable std::string lowered_;
};

}  // namespace dq::search
