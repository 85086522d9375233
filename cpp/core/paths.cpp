// Lexical path normalisation and LIKE-pattern conversions over UTF-8 text.
#include "core/paths.hpp"

#include <vector>

namespace dq::paths {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of a leading network prefix (two separators, server, separator,
// share), or 0 when the path does not begin with a complete one.
std::size_t network_prefix_length(std::string_view path) {
    if (path.size() < 5 || !is_sep(path[0]) || !is_sep(path[1]) || is_sep(path[2])) return 0;
    std::size_t i = 3;
    while (i < path.size() && !is_sep(path[i])) ++i;
    if (i + 1 >= path.size() || is_sep(path[i + 1])) return 0;  // no separator, or an empty share
    ++i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    return i;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = text.find(from, start)) != std::string::npos; start = hit + from.size()) {
        out.append(text, start, hit - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

void backslashes_to_slashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

}  // namespace

std::string normalize_path(std::string_view path) {
    std::size_t prefix_length = network_prefix_length(path);
    if (prefix_length == 0 && path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) prefix_length = 2;

    std::string out(path.substr(0, prefix_length));
    std::string_view rest = path.substr(prefix_length);
    const bool absolute = !rest.empty() && is_sep(rest.front());
    if (absolute) out += '/';

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_sep(rest[end])) ++end;
        std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == ".") {
            // doubled or trailing separators, current-directory parts
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path may climb; the root cannot be left
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }

    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out.append(parts[i]);
    }
    if (out.empty()) return ".";
    backslashes_to_slashes(out);
    return out;
}

std::string glob_to_like(std::string_view pattern) {
    std::string out(pattern);
    backslashes_to_slashes(out);
    replace_all(out, "**/*", "%");
    replace_all(out, "**/", "%");
    replace_all(out, "**", "%");
    replace_all(out, "*", "%");
    return out;
}

std::string escape_like_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // One pass gives the same text as the three replacements in turn:
        // only the backslashes that were there before get doubled.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

std::string escape_glob(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // One pass gives the same text as replacing "[", then "*", then "?":
        // the brackets added are never escaped again.
        if (c == '[' || c == '*' || c == '?') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::string glob_to_sql_like(std::string_view pattern) {
    const std::string like = glob_to_like(pattern);
    std::string out;
    out.reserve(like.size());
    for (std::size_t i = 0; i < like.size(); ++i) {
        const char c = like[i];
        if (c == '?') {
            out += '_';
            continue;
        }
        if (c == '[') {
            std::size_t from = i + 1;
            if (like.compare(from, 2, "!]") == 0) from += 2;
            const std::size_t close = like.find(']', from);
            if (close != std::string::npos) {
                out += '_';
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string normalize_fnmatch_pattern(std::string_view pattern) {
    std::string out(pattern);
    backslashes_to_slashes(out);
    replace_all(out, "**/", "*/");
    replace_all(out, "**", "*");
    return out;
}

}  // namespace dq::paths
