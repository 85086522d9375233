// Stripping wildcards off a backslash-escaped LIKE query, and removing its escapes.
#include "core/like_term.hpp"

#include "core/text.hpp"


namespace dq::like {

Term like_term(std::string_view query) {
    // Units are one character, or a backslash with the character it escapes.
    auto unit_end = [&](std::size_t i) { return query[i] == '\\' && i + 1 < query.size() ? i + 2 : i + 1; };
    auto is_wildcard = [&](std::size_t i) { return query[i] == '%'; };  // only at the start of a unit

    std::size_t begin = 0;
    while (begin < query.size() && is_wildcard(begin)) ++begin;
    std::size_t end = begin;
    for (std::size_t i = begin; i < query.size(); i = unit_end(i)) {
        if (!is_wildcard(i)) end = unit_end(i);
    }

    Term term;
    term.pattern.assign(query.substr(begin, end - begin));
    term.literal.reserve(term.pattern.size());
    const std::string_view p = term.pattern;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\' && i + 1 < p.size()) ++i;
        term.literal += p[i];
    }
    return term;
}

std::optional<Range> literal_range(std::string_view query) {
    Range range;
    // SQLite's LIKE reads a pattern only up to its first NUL.
    query = query.substr(0, query.find('\0'));
    for (std::size_t i = 0; i < query.size(); ++i) {
        char c = query[i];
        if (c == '%' || c == '_') break;
        if (c == '\\') {
            // An escape at the very end matches nothing; the start before it bounds that too.
            if (i + 1 == query.size()) break;
            c = query[++i];
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            range.whole = false;
            break;
        }
        range.lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (range.lower.empty()) return std::nullopt;
    // One past the last character: after 0x7f comes U+0080, whose bytes sort
    // above every ASCII byte in the bytewise NOCASE order.
    range.upper = range.lower.substr(0, range.lower.size() - 1);
    text::append_code_point(static_cast<char32_t>(range.lower.back()) + 1, range.upper);
    return range;
}

}  // namespace dq::like
