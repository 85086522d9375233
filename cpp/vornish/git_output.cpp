// Line-by-line parsing of git's log, numstat, shortlog and symbolic-ref output.
#include "vornish/git_output.hpp"

#include "core/text.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace dq::vornish {

namespace {

// Calls fn for each line of text.strip().split("\n").
template <class Fn>
void for_each_line(std::string_view out, Fn&& fn) {
    std::string_view text = text::py_strip(out);
    if (text.empty()) {
        fn(text);  // "".split("\n") is [""]
        return;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, end - start));
        start = end + 1;
    }
}

// Field `index` of line.split(sep), or nullopt when there are not that many.
std::optional<std::string_view> field(std::string_view line, char sep, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        std::size_t at = line.find(sep, start);
        if (at == std::string_view::npos) return std::nullopt;
        start = at + 1;
    }
    std::size_t end = line.find(sep, start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A line that starts with a full SHA-1 or SHA-256 hash followed by "|".
bool starts_with_hash(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && n <= 64 && is_hex(line[n])) ++n;
    return (n == 40 || n == 64) && n < line.size() && line[n] == '|';
}

std::optional<CommitRecord> commit_line(std::string_view line) {
    if (!starts_with_hash(line)) return std::nullopt;
    std::string_view parts[4];
    std::size_t start = 0;
    for (auto& part : parts) {
        std::size_t at = line.find('|', start);
        if (at == std::string_view::npos) return std::nullopt;
        part = line.substr(start, at - start);
        start = at + 1;
    }
    return CommitRecord{parts[0], parts[1], parts[2], parts[3], line.substr(start), {}};
}

}  // namespace

std::vector<CommitRecord> parse_commit_log(std::string_view out) {
    std::vector<CommitRecord> commits;
    bool open = false;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty()) return;
        if (auto commit = commit_line(line)) {
            commits.push_back(std::move(*commit));
            open = true;
            return;
        }
        if (!open || line.find('\t') == std::string_view::npos) return;
        // A tab guarantees two fields: status, then the (old) path.
        commits.back().files.push_back(FileChange{*field(line, '\t', 1), *field(line, '\t', 0)});
    });
    return commits;
}

std::vector<ChangeCount> count_numstat(std::string_view out, const IntReader& to_int) {
    std::vector<ChangeCount> counts;
    std::unordered_map<std::string_view, std::size_t> index;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty() || line.front() == '-') return;
        auto path = field(line, '\t', 2);
        if (!path) return;
        const std::int64_t added = to_int(*field(line, '\t', 0));
        const std::string_view removed_text = *field(line, '\t', 1);
        const std::int64_t removed = removed_text == "-" ? 0 : to_int(removed_text);
        auto [it, fresh] = index.try_emplace(*path, counts.size());
        if (fresh) counts.push_back(ChangeCount{*path});
        ChangeCount& c = counts[it->second];
        if (__builtin_add_overflow(c.additions, added, &c.additions) ||
            __builtin_add_overflow(c.deletions, removed, &c.deletions)) {
            throw std::overflow_error("line count out of the 64-bit range for " + std::string(*path));
        }
        ++c.commits;
    });
    return counts;
}

std::vector<DiffRecord> parse_diff_numstat(std::string_view out) {
    std::vector<DiffRecord> records;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty()) return;
        auto path = field(line, '\t', 2);
        if (!path) return;
        auto count = [](std::string_view f) -> std::optional<std::string_view> {
            if (f == "-") return std::nullopt;
            return f;
        };
        records.push_back(DiffRecord{*path, count(*field(line, '\t', 0)), count(*field(line, '\t', 1))});
    });
    return records;
}

std::vector<AuthorRecord> parse_shortlog(std::string_view out) {
    std::vector<AuthorRecord> authors;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty()) return;
        line = text::py_strip(line);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        AuthorRecord a{text::py_strip(line.substr(0, tab)), line.substr(tab + 1), {}};
        const std::string_view rest = a.name;
        const std::size_t lt = rest.find('<');
        if (lt != std::string_view::npos && rest.find('>') != std::string_view::npos) {
            a.name = text::py_strip(rest.substr(0, lt));
            const std::string_view after = rest.substr(lt + 1);
            a.email = after.substr(0, after.find_first_of("<>"));
        }
        authors.push_back(a);
    });
    return authors;
}

std::optional<std::string_view> branch_from_symbolic_ref(std::string_view out) {
    std::string_view ref = text::py_strip(out);
    if (ref.empty()) return std::nullopt;
    const std::size_t slash = ref.rfind('/');
    return slash == std::string_view::npos ? ref : ref.substr(slash + 1);
}

}  // namespace dq::vornish
