// Literal line matchers: occurrences found in the whole text, lines found around them.
#include "core/literal_lines.hpp"

#include "core/line_bounds.hpp"
#include "core/text.hpp"
#include "core/unicode_lower.hpp"
#include "core/utf8_decode.hpp"

namespace dq::search {

using detail::byte_at;

namespace {

// A needle that no line of valid UTF-8 text can hold.
bool unmatchable(std::string_view needle) {
    return text::valid_utf8_prefix(needle) != needle.size() || find_line_end(needle, 0) != needle.size();
}

}  // namespace

LiteralMatcher::LiteralMatcher(std::string needle) : find_(std::move(needle)) {
    never_ = unmatchable(find_.needle());
}

Found LiteralMatcher::next(std::string_view text, std::size_t from, LineHit& hit, Deadline*) {
    // Linear in the text: a stretch never keeps a signal waiting.
    if (never_ || from >= text.size()) return Found::None;
    const std::size_t at = find_.find(text, from);
    if (at == LiteralFind::npos) return Found::None;
    // Both are valid UTF-8, so the occurrence starts and ends on character
    // boundaries; and it holds no line boundary, so it lies within one line.
    // (An empty needle is found at `from`: every line matches at its start.)
    hit = {find_line_start(text, at, from), find_line_end(text, at + find_.needle().size()), at};
    return Found::Line;
}

CaselessLiteralMatcher::CaselessLiteralMatcher(std::string lowered)
    : ascii_(lowered, LiteralFind::AsciiCaseless), exact_(lowered) {
    never_ = unmatchable(lowered);
    ascii_needle_ = text::first_non_ascii(lowered) == LiteralFind::npos;
}

std::size_t CaselessLiteralMatcher::find_lowered(std::string_view line) const {
    lowered_.clear();
    text::append_py_lower(line, lowered_);
    return exact_.find(lowered_, 0);
}

Found CaselessLiteralMatcher::next(std::string_view text, std::size_t from, LineHit& hit, Deadline*) {
    if (never_ || from >= text.size()) return Found::None;
    if (exact_.needle().empty()) {
        hit = {from, find_line_end(text, from), from};
        return Found::Line;
    }
    while (from < text.size()) {
        // A line that is all ASCII lowers byte by byte, so it matches only
        // where it holds the needle ignoring ASCII case; any other line may
        // (U+212A lowers to "k"), and an ASCII line cannot hold a needle
        // beyond ASCII.
        const std::size_t at = ascii_needle_ ? ascii_.find(text, from) : text::first_non_ascii(text, from);
        if (at == LiteralFind::npos) return Found::None;
        const std::size_t begin = find_line_start(text, at, from), end = find_line_end(text, at);
        // An occurrence found before any byte beyond ASCII is the match: the
        // line up to its end lowers byte by byte, so an earlier one would
        // have been found. Other lines are lowered and searched.
        if (byte_at(text, at) < 0x80) {
            hit = {begin, end, at};
            return Found::Line;
        }
        if (find_lowered(text.substr(begin, end - begin)) != LiteralFind::npos) {
            hit = {begin, end, begin};
            return Found::Line;
        }
        const std::size_t b = boundary_length(text, end);
        if (b == 0) return Found::None;
        from = end + b;
    }
    return Found::None;
}

std::size_t CaselessLiteralMatcher::column(std::string_view text, const LineHit& hit) const {
    const std::string_view line = text.substr(hit.begin, hit.end - hit.begin);
    if (text::first_non_ascii(line) == LiteralFind::npos) return hit.match - hit.begin;
    const std::size_t at = find_lowered(line);
    return text::code_points(std::string_view(lowered_).substr(0, at));
}

}  // namespace dq::search
