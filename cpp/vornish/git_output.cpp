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

// Without a branch per character: hash digits are random, so a branch on
// digit-or-letter would be mispredicted half the time.
bool all_hex(std::string_view text) {
    unsigned bad = 0;
    for (char ch : text) {
        const unsigned c = static_cast<unsigned char>(ch);
        bad |= static_cast<unsigned>(c - '0' > 9) & static_cast<unsigned>((c | 0x20) - 'a' > 5);
    }
    return bad == 0;
}

// A line that starts with a full SHA-1 or SHA-256 hash followed by the
// separator. The separator is tested first: most lines are file lines and
// fail there.
bool starts_with_hash(std::string_view line) {
    for (std::size_t n : {40, 64}) {
        // A hash is never the start of a longer one: the separator is not a digit.
        if (line.size() > n && line[n] == kFieldSeparator) return all_hex(line.substr(0, n));
    }
    return false;
}

// The fields of a commit line, or false when it is not one.
bool commit_line(std::string_view line, CommitRecord& into) {
    if (!starts_with_hash(line)) return false;
    std::string_view parts[4];
    std::size_t start = 0;
    for (auto& part : parts) {
        std::size_t at = line.find(kFieldSeparator, start);
        if (at == std::string_view::npos) return false;
        part = line.substr(start, at - start);
        start = at + 1;
    }
    into = CommitRecord{parts[0], parts[1], parts[2], parts[3], line.substr(start)};
    return true;
}

// A count of plain ASCII digits, as git prints them, read without the
// reader; anything else (signs, blanks, other digits, junk) goes to it.
std::int64_t count_field(std::string_view f, const IntReader& to_int) {
    if (f.empty() || f.size() > 18) return to_int(f);
    std::int64_t value = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return to_int(f);
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

CommitLog parse_commit_log(std::string_view out) {
    CommitLog log;
    CommitRecord commit;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty()) return;
        if (commit_line(line, commit)) {
            if (!log.commits.empty()) log.commits.back().end_file = log.files.size();
            commit.first_file = log.files.size();
            log.commits.push_back(commit);
            return;
        }
        if (log.commits.empty()) return;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        // Status, then the (old) path up to the next tab.
        const std::string_view rest = line.substr(tab + 1);
        log.files.push_back(FileChange{rest.substr(0, rest.find('\t')), line.substr(0, tab)});
    });
    if (!log.commits.empty()) log.commits.back().end_file = log.files.size();
    return log;
}

std::vector<ChangeCount> count_numstat(std::string_view out, const IntReader& to_int) {
    std::vector<ChangeCount> counts;
    std::unordered_map<std::string_view, std::size_t> index;
    for_each_line(out, [&](std::string_view line) {
        if (line.empty() || line.front() == '-') return;
        const std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) return;
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) return;
        const std::string_view rest = line.substr(tab2 + 1);
        const std::string_view path = rest.substr(0, rest.find('\t'));
        const std::int64_t added = count_field(line.substr(0, tab1), to_int);
        const std::string_view removed_text = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::int64_t removed = removed_text == "-" ? 0 : count_field(removed_text, to_int);
        auto [it, fresh] = index.try_emplace(path, counts.size());
        if (fresh) counts.push_back(ChangeCount{path});
        ChangeCount& c = counts[it->second];
        if (__builtin_add_overflow(c.additions, added, &c.additions) ||
            __builtin_add_overflow(c.deletions, removed, &c.deletions)) {
            throw std::overflow_error("line count out of the 64-bit range for " + std::string(path));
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
