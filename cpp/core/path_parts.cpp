// Root detection and part splitting for the POSIX and Windows path flavours.
#include "core/path_parts.hpp"

#include "core/unicode_lower.hpp"

#include <algorithm>

namespace dq::paths {

namespace {

struct Anchor {
    std::string text;   // drive + root, "" when relative
    std::size_t rest;   // offset in the original text where the names begin
};

Anchor posix_anchor(std::string_view p) {
    if (p.empty() || p[0] != '/') return {"", 0};
    std::size_t n = p.find_first_not_of('/');
    if (n == std::string_view::npos) n = p.size();
    // POSIX leaves a leading "//" to the implementation; three or more mean "/".
    return {n == 2 ? "//" : "/", n};
}

char at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A port of the Windows flavour's splitroot over the text with every "/"
// turned into "\". `shift` maps positions in `part` back to the original.
Anchor windows_anchor(std::string_view original) {
    std::string norm(original);
    std::replace(norm.begin(), norm.end(), '/', '\\');
    std::string_view part = norm;
    std::size_t shift = 0;
    std::string prefix;
    std::string unc_part;

    if (at(part, 0) == '\\' && at(part, 1) == '\\' && part.substr(0, 4) == "\\\\?\\") {
        // Extended-length prefix "\\?\", and "\\?\UNC\" in front of a share.
        prefix = part.substr(0, 4);
        part = part.substr(4);
        shift = 4;
        if (part.substr(0, 4) == "UNC\\") {
            prefix += part.substr(0, 3);
            unc_part = "\\";
            unc_part += part.substr(3);
            part = unc_part;
            shift += 2;  // part[i] is original[i + shift] for i >= 1
        }
    }

    char first = at(part, 0);
    const char second = at(part, 1);
    const char third = at(part, 2);
    if (first == '\\' && second == '\\' && third != '\\') {
        // Network share: \\server\share is the drive.
        std::size_t index = part.find('\\', 2);
        if (index != std::string_view::npos) {
            std::size_t index2 = part.find('\\', index + 1);
            if (index2 != index + 1) {
                if (index2 == std::string_view::npos) index2 = part.size();
                std::string drive = prefix.empty() ? std::string(part.substr(0, index2))
                                                   : prefix + std::string(part.substr(1, index2 - 1));
                return {drive + "\\", std::min(index2 + 1, part.size()) + shift};
            }
        }
    }
    std::string anchor = prefix;
    std::size_t pos = 0;
    if (second == ':' && is_drive_letter(first)) {
        anchor.append(part.substr(0, 2));
        pos = 2;
        first = third;
    }
    if (first == '\\') {
        anchor += '\\';
        while (pos < part.size() && part[pos] == '\\') ++pos;
    }
    return {std::move(anchor), pos + shift};
}

}  // namespace

std::string_view PathParts::operator[](std::size_t i) const {
    if (anchor.empty()) return names[i];
    return i == 0 ? std::string_view(anchor) : names[i - 1];
}

PathParts split_path(std::string_view path, PathFlavour flavour) {
    const bool windows = flavour == PathFlavour::windows;
    Anchor anchor = windows ? windows_anchor(path) : posix_anchor(path);
    PathParts out{std::move(anchor.text), {}};
    auto is_sep = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    std::size_t start = anchor.rest;
    for (std::size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && !is_sep(path[i])) continue;
        std::string_view name = path.substr(start, i - start);
        if (!name.empty() && name != ".") out.names.push_back(name);
        start = i + 1;
    }
    return out;
}

namespace {

// Position of the suffix's ".", or npos when the name has no suffix.
std::size_t suffix_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() ? dot : std::string_view::npos;
}

std::vector<std::string_view> parent_parts(const PathParts& p) {
    std::vector<std::string_view> out;
    if (!p.anchor.empty()) out.push_back(p.anchor);
    if (!p.names.empty()) out.insert(out.end(), p.names.begin(), p.names.end() - 1);
    return out;
}

}  // namespace

std::string_view name_suffix(std::string_view name) {
    const std::size_t dot = suffix_dot(name);
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view name_stem(std::string_view name) {
    const std::size_t dot = suffix_dot(name);
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool same_parent(const PathParts& a, const PathParts& b, PathFlavour flavour) {
    const std::vector<std::string_view> pa = parent_parts(a), pb = parent_parts(b);
    if (pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (flavour == PathFlavour::windows ? text::py_lower(pa[i]) != text::py_lower(pb[i]) : pa[i] != pb[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace dq::paths
