// A conservative reading of PCRE2 patterns for required literal runs.
#include "core/regex_literal.hpp"

#include <optional>
#include <vector>

namespace dq::regex {
namespace {

bool alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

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

}  // namespace dq::regex
