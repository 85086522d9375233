// Stripping wildcards off a backslash-escaped LIKE query, and removing its escapes.
#include "core/like_term.hpp"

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

}  // namespace dq::like
