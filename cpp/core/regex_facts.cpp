// Conservative readings of PCRE2 patterns: required literal runs, and matches confined to one line.
#include "core/regex_facts.hpp"

#include <optional>
#include <vector>

namespace dq::regex {
namespace {

bool alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// An escaped ASCII punctuation character or blank: a literal.
bool escaped_literal(char e) { return !alnum(e) && e >= 0x20 && e < 0x7F; }

// Whether the class that opens at p[i] ("[") can match only printable
// ASCII and word or digit characters; `end` is set past its "]".
bool plain_class(std::string_view p, std::size_t i, std::size_t& end) {
    ++i;
    if (i < p.size() && p[i] == '^') return false;  // negated: matches line boundaries
    if (i < p.size() && p[i] == ']') ++i;
    for (; i < p.size(); ++i) {
        const char c = p[i];
        if (c == ']') {
            end = i + 1;
            return true;
        }
        if (c == '[' || static_cast<unsigned char>(c) >= 0x80) return false;
        if (c == '\\') {
            if (i + 1 >= p.size() || !(escaped_literal(p[i + 1]) || p[i + 1] == 'w' || p[i + 1] == 'd')) return false;
            ++i;
        }
    }
    return false;
}

// Index just past the class that opens at pattern[i] ("["), or nothing.
std::optional<std::size_t> skip_class(std::string_view p, std::size_t i) {
    ++i;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;  // a leading "]" is a member
    for (; i < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
        } else if (p[i] == '[') {
            return std::nullopt;  // POSIX classes nest brackets
        } else if (p[i] == ']') {
            return i + 1;
        }
    }
    return std::nullopt;
}

// Index just past the group that opens at pattern[i] ("("), or nothing.
std::optional<std::size_t> skip_group(std::string_view p, std::size_t i) {
    int depth = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') return std::nullopt;
            i += 2;
        } else if (c == '[') {
            const auto end = skip_class(p, i);
            if (!end) return std::nullopt;
            i = *end;
        } else {
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) return i + 1;
            ++i;
        }
    }
    return std::nullopt;
}

// Length of the UTF-8 character that ends at run.back().
std::size_t last_char_length(const std::string& run) {
    std::size_t n = 1;
    while (n < run.size() && (static_cast<unsigned char>(run[run.size() - n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

std::string required_literal(std::string_view p) {
    if (p.find("(*") != std::string_view::npos) return "";
    // An option setting such as (?i) or (?x) changes how what follows reads.
    for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 1)) {
        std::size_t i = at + 2;
        while (i < p.size() && (alnum(p[i]) || p[i] == '-' || p[i] == '^')) ++i;
        if (i > at + 2 && i < p.size() && (p[i] == ')' || p[i] == ':') && p[at + 2] != 'P') return "";
        if (i == at + 2 && i < p.size() && (p[i] == '^' || p[i] == '#')) return "";
    }
    std::vector<std::string> runs;
    std::string run;
    bool last_is_literal = false;  // whether the run's last character is the item just read
    const auto close = [&] {
        if (!run.empty()) runs.push_back(run);
        run.clear();
        last_is_literal = false;
    };
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) return "";
            const char e = p[i + 1];
            if (!alnum(e) && static_cast<unsigned char>(e) < 0x80) {
                run.push_back(e);
                last_is_literal = true;
            } else if (std::string_view("dDwWsShHvVRbB").find(e) != std::string_view::npos) {
                close();
            } else {
                return "";
            }
            i += 2;
        } else if (c == '*' || c == '?' || c == '{' || c == '+') {
            // A quantifier makes the item before it optional or repeated:
            // the run keeps the item only when it is required ("+"), and the
            // text after a repetition is not adjacent to the run.
            if (last_is_literal && c != '+') run.resize(run.size() - last_char_length(run));
            close();
            if (c == '{') {
                const std::size_t end = p.find('}', i);
                if (end == std::string_view::npos) return "";
                i = end + 1;
            } else {
                ++i;
            }
            if (i < p.size() && (p[i] == '?' || p[i] == '+')) ++i;  // lazy or possessive
        } else if (c == '[' || c == '(') {
            const auto end = c == '[' ? skip_class(p, i) : skip_group(p, i);
            if (!end) return "";
            close();
            i = *end;
        } else if (c == '|' || c == ')') {
            return "";
        } else if (c == '.' || c == '^' || c == '$') {
            close();
            ++i;
        } else {
            // A literal character, one or more bytes.
            std::size_t len = 1;
            while (i + len < p.size() && (static_cast<unsigned char>(p[i + len]) & 0xC0) == 0x80) ++len;
            run.append(p.substr(i, len));
            last_is_literal = true;
            i += len;
        }
    }
    close();
    std::string best;
    for (const auto& r : runs)
        if (r.size() > best.size()) best = r;
    return best;
}

bool single_line_pattern(std::string_view p) {
    for (const char c : p) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    for (std::string_view boundary : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (p.find(boundary) != std::string_view::npos) return false;
    }
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) return false;
            const char e = p[i + 1];
            if (!escaped_literal(e) && std::string_view("wdbB").find(e) == std::string_view::npos) return false;
            i += 2;
        } else if (c == '[') {
            if (!plain_class(p, i, i)) return false;
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '*') {
            return false;  // verbs and alternative assertion syntax
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
            std::size_t j = i + 2;
            if (j < p.size() && p[j] == 'P') ++j;
            if (j < p.size() && p[j] == '<' && j + 1 < p.size() && (alnum(p[j + 1]) || p[j + 1] == '_')) {
                i = j + 1;  // a named group; "(?<=" and "(?<!" fail this test
                continue;
            }
            j = i + 2;
            // Only options that keep matches within a line: not s (dot
            // matches boundaries), not m or a reset (^ and $ would change).
            while (j < p.size() && std::string_view("inxU").find(p[j]) != std::string_view::npos) ++j;
            if (j >= p.size() || (p[j] != ':' && p[j] != ')') || (p[j] == ')' && j == i + 2)) return false;
            i = j + 1;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace dq::regex
