// Wildcard patterns compiled to one-code-point tokens and stars, and the bracket check of file patterns.
#include "core/wildcard.hpp"

#include "core/text.hpp"

namespace dq::wildcard {

namespace {

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(text::next_code_point(text, i));
    return out;
}

// One element of a set as the host spells it for its regex engine: a member
// code point, or the hyphen that makes a range of its two neighbours.
struct SetItem {
    char32_t ch;
    bool range_op;
};

// The host's set text split into chunks at its range hyphens, with empty
// ranges (high end below low end) removed together with both their ends.
// `stuff` holds a "-" somewhere; the search for range hyphens starts after
// the first member (after "!" and the first member when negated) and after
// each range's high end, so other hyphens stay members.
std::vector<std::u32string> range_chunks(std::u32string_view stuff) {
    std::vector<std::u32string> chunks;
    std::size_t start = 0;
    std::size_t k = stuff[0] == U'!' ? 2 : 1;
    while ((k = stuff.find(U'-', k)) != std::u32string_view::npos) {
        chunks.emplace_back(stuff.substr(start, k - start));
        start = k + 1;
        k += 3;
    }
    if (start < stuff.size()) {
        chunks.emplace_back(stuff.substr(start));
    } else {
        chunks.back() += U'-';  // a trailing hyphen is a member
    }
    for (std::size_t k2 = chunks.size() - 1; k2 > 0; --k2) {
        // Neither chunk can be empty here; the test only keeps that certain.
        if (!chunks[k2 - 1].empty() && !chunks[k2].empty() && chunks[k2 - 1].back() > chunks[k2][0]) {
            chunks[k2 - 1].pop_back();
            chunks[k2 - 1].append(chunks[k2], 1);
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k2));
        }
    }
    return chunks;
}

}  // namespace

bool Pattern::Set::contains(char32_t c) const {
    bool member = false;
    for (const auto& [lo, hi] : ranges) {
        if (lo <= c && c <= hi) {
            member = true;
            break;
        }
    }
    return member != negated;
}

void Pattern::add_set(std::u32string_view stuff) {
    // The items of the host's regex set text, in order.
    std::vector<SetItem> items;
    if (stuff.find(U'-') == std::u32string_view::npos) {
        for (char32_t c : stuff) items.push_back({c, false});
    } else {
        bool first = true;
        for (const std::u32string& chunk : range_chunks(stuff)) {
            if (!first) items.push_back({U'-', true});
            first = false;
            for (char32_t c : chunk) items.push_back({c, false});
        }
    }

    if (items.empty()) {
        never_ = true;  // every range was empty
        return;
    }
    if (items.size() == 1 && items[0].ch == U'!' && !items[0].range_op) {
        tokens_.push_back({Kind::any});  // a negated empty set: any code point
        return;
    }

    Set set;
    std::size_t i = 0;
    if (items[0].ch == U'!' && !items[0].range_op) {
        set.negated = true;
        i = 1;
    }
    // Read as the regex engine reads a set: a member followed by a range
    // hyphen pairs with the next member; a hyphen at the end is a member.
    while (i < items.size()) {
        const char32_t lo = items[i].range_op ? U'-' : items[i].ch;
        ++i;
        if (i < items.size() && items[i].range_op) {
            ++i;
            if (i == items.size()) {
                set.ranges.push_back({lo, lo});
                set.ranges.push_back({U'-', U'-'});
                break;
            }
            const char32_t hi = items[i].range_op ? U'-' : items[i].ch;
            ++i;
            if (lo <= hi) set.ranges.push_back({lo, hi});
        } else {
            set.ranges.push_back({lo, lo});
        }
    }
    tokens_.push_back({Kind::set, 0, static_cast<std::uint32_t>(sets_.size())});
    sets_.push_back(std::move(set));
}

Pattern::Pattern(std::string_view pattern) {
    const std::u32string pat = decode(pattern);
    const std::size_t n = pat.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = pat[i++];
        if (c == U'*') {
            if (tokens_.empty() || tokens_.back().kind != Kind::star) tokens_.push_back({Kind::star});
        } else if (c == U'?') {
            tokens_.push_back({Kind::any});
        } else if (c == U'[') {
            // A "!" and then a "]" right after the "[" belong to the set.
            std::size_t j = i;
            if (j < n && pat[j] == U'!') ++j;
            if (j < n && pat[j] == U']') ++j;
            while (j < n && pat[j] != U']') ++j;
            if (j >= n) {
                tokens_.push_back({Kind::literal, U'['});
            } else {
                add_set(std::u32string_view(pat).substr(i, j - i));
                i = j + 1;
            }
        } else {
            tokens_.push_back({Kind::literal, c});
        }
    }
}

bool Pattern::token_matches(const Token& token, char32_t c) const {
    switch (token.kind) {
        case Kind::literal:
            return token.ch == c;
        case Kind::any:
            return true;
        case Kind::set:
            return sets_[token.set].contains(c);
        case Kind::star:
            break;
    }
    return false;
}

bool Pattern::matches(std::string_view text) const {
    if (never_) return false;
    const std::size_t m = tokens_.size();
    std::size_t p = 0;  // next token
    std::size_t t = 0;  // byte offset of the next code point
    // The latest star seen, and where the text stood when the run it
    // absorbs was last extended; npos while no star has been passed.
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < m && tokens_[p].kind == Kind::star) {
            star_p = p++;
            star_t = t;
            continue;
        }
        std::size_t next = t;
        const char32_t c = text::next_code_point(text, next);
        if (p < m && token_matches(tokens_[p], c)) {
            ++p;
            t = next;
            continue;
        }
        if (star_p == std::string_view::npos) return false;
        // Every token matches exactly one code point, so letting the latest
        // star absorb one more is the only retry worth making.
        p = star_p + 1;
        text::next_code_point(text, star_t);
        t = star_t;
    }
    while (p < m && tokens_[p].kind == Kind::star) ++p;
    return p == m;
}

std::optional<std::string> validate_brackets(std::string_view pattern) {
    std::size_t depth = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < pattern.size(); ++position) {
        const char32_t c = text::next_code_point(pattern, i);
        if (c == U'[') {
            ++depth;
        } else if (c == U']') {
            if (depth == 0) return "INVALID_PATTERN: Unmatched ']' at position " + std::to_string(position);
            --depth;
        }
    }
    if (depth > 0) return std::string("INVALID_PATTERN: Unclosed '[' in pattern");
    if (pattern.find("[]") != std::string_view::npos) {
        return std::string("INVALID_PATTERN: Empty character class '[]'");
    }
    return std::nullopt;
}

}  // namespace dq::wildcard
