// Name, signature and parameter-count measures of symbol similarity.
#include "core/similarity.hpp"

#include "core/text.hpp"
#include "core/unicode_lower.hpp"

#include <algorithm>
#include <bit>

namespace dq::similarity {

std::vector<char32_t> lowered_chars(std::string_view name) {
    const std::string lower = text::py_lower(name);
    std::vector<char32_t> chars;
    // Decodes one code point at a time; sort then unique leaves the set, so "getUser" gives e, g,
    // r, s, t, u and "get_user" adds "_", sharing 6 of 7.
    for (std::size_t i = 0; i < lower.size();) chars.push_back(text::next_code_point(lower, i));
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    return chars;
}

double overlap_ratio(std::size_t common, std::size_t size1, std::size_t size2) {
    // The union's size; `common` must not exceed either size, or the unsigned subtraction wraps.
    const std::size_t all = size1 + size2 - common;
    return all == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(all);
}

double overlap_ceiling(std::size_t size1, std::size_t size2) {
    // The same division as overlap_ratio, with the largest number shared.
    return overlap_ratio(std::min(size1, size2), size1, size2);
}

LoweredChars::LoweredChars(std::string_view name) : chars_(lowered_chars(name)) {
    // chars_ is sorted, so once a code point of 128 or more appears all that follow are too; the
    // bit set is then left part-filled and never read.
    for (const char32_t c : chars_) {
        if (c >= 128) {
            ascii_ = false;
            return;
        }
        // Word c >> 6 and bit c & 63: 'a' (97) sets bit 33 of bits_[1].
        bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
}

double jaccard(const LoweredChars& a, const LoweredChars& b) {
    if (!a.ascii_ || !b.ascii_) return jaccard(a.chars_, b.chars_);
    // The AND of the two sets' words holds exactly their shared characters, so its population
    // count equals the common count a merge would find.
    const auto common = static_cast<std::size_t>(std::popcount(a.bits_[0] & b.bits_[0]) +
                                                 std::popcount(a.bits_[1] & b.bits_[1]));
    return overlap_ratio(common, a.chars_.size(), b.chars_.size());
}

double name_similarity(std::string_view name1, std::string_view name2) {
    // Also makes two empty names 1.0, where the Jaccard index would give 0.0.
    if (name1 == name2) return 1.0;
    return jaccard(lowered_chars(name1), lowered_chars(name2));
}

namespace {

// The text captured by `\((.*?)\)` with a dot that stops at "\n": the first
// "(" whose nearest ")" comes before the nearest line feed. One pass: the
// nearest ")" and line feed only move forward as the "(" does.
std::optional<std::string_view> first_parenthesised(std::string_view sig) {
    // Both start at 0 so the first "(" searches for them; once npos they stay npos, a missing line
    // feed standing for one beyond every ")".
    std::size_t close = 0, newline = 0;
    for (std::size_t open = sig.find('('); open != std::string_view::npos; open = sig.find('(', open + 1)) {
        if (close != std::string_view::npos && close <= open) close = sig.find(')', open + 1);
        if (newline != std::string_view::npos && newline <= open) newline = sig.find('\n', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // For "f(a", a line feed, then ") g(b)": at the first "(" the ")" comes after the line
        // feed, so the next "(" is tried and "b" is returned.
        if (close < newline) return sig.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> extract_params(std::string_view signature) {
    std::vector<std::string> params;
    const std::optional<std::string_view> inside = first_parenthesised(signature);
    if (!inside || text::py_strip(*inside).empty()) return params;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = inside->find(',', start);
        // With no comma left, comma - start reaches the end of the text; empty pieces stay, so
        // "(a,)" gives "a" and "".
        const std::string_view piece = text::py_strip(inside->substr(start, comma - start));
        const std::size_t colon = piece.rfind(':');
        // "x: int" keeps "int", and a piece with no colon is kept whole.
        params.emplace_back(text::py_strip(colon == std::string_view::npos ? piece : piece.substr(colon + 1)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return params;
}

double params_similarity(const std::vector<std::string>& params1, const std::vector<std::string>& params2) {
    if (params1.empty() && params2.empty()) return 1.0;
    if (params1.empty() || params2.empty()) return 0.5;
    const std::size_t shorter = std::min(params1.size(), params2.size());
    const std::size_t longer = std::max(params1.size(), params2.size());
    std::size_t matches = 0;
    // Positions only: (int, str) against (str, int) scores 0, and (int, str) against (int) scores
    // 1 / 2.
    for (std::size_t i = 0; i < shorter; ++i) matches += params1[i] == params2[i];
    return static_cast<double>(matches) / static_cast<double>(longer);
}

double signature_similarity(std::string_view sig1, std::string_view sig2) {
    return params_similarity(extract_params(sig1), extract_params(sig2));
}

std::size_t param_count(std::string_view signature) {
    const std::size_t open = signature.find('(');
    if (open == std::string_view::npos) return 0;
    long depth = 0;
    std::size_t end = std::string_view::npos;
    // All three bracket kinds move one shared depth, so the list ends where depth first returns to
    // 0 after the opening "(".
    for (std::size_t i = open; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                end = i;
                break;
            }
        }
    }
    if (end == std::string_view::npos) return 0;
    const std::string_view inside = text::py_strip(signature.substr(open + 1, end - open - 1));
    if (inside.empty()) return 0;
    // A non-blank list has one parameter plus one per top-level comma: "a, b: Dict[str, int]"
    // counts 2.
    std::size_t count = 1;
    depth = 0;
    for (const char c : inside) {
        if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || c == '>') {
            --depth;
        } else if (c == ',' && depth == 0) {
            ++count;
        }
    }
    return count;
}

double span_ratio(double span1, double span2) {
    const double lo = span2 < span1 ? span2 : span1;
    const double hi = span2 > span1 ? span2 : span1;
    // The smaller over the larger, so the result lies in (0, 1] for positive spans.
    return lo / hi;
}

double params_similarity_ceiling(std::size_t count1, std::size_t count2) {
    if (count1 == 0 && count2 == 0) return 1.0;
    if (count1 == 0 || count2 == 0) return 0.5;
    return static_cast<double>(std::min(count1, count2)) / static_cast<double>(std::max(count1, count2));
}

double weighted_score(double name, std::optional<double> signature, std::optional<double> size_ratio, double edges) {
    double score = 0.0;
    score += 0.3 * name;
    // A signature term takes the place of the size term; the size term's lower weight applies only
    // when there is no signature.
    if (signature) {
        score += 0.3 * *signature;
    } else if (size_ratio) {
        score += 0.2 * *size_ratio;
    }
    // Added last, after whichever middle term applied, keeping the order of additions that the
    // upper-bound argument relies on.
    score += 0.4 * edges;
    return score;
}

}  // namespace dq::similarity
