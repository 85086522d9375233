// Code search at the Python boundary: the file statement, the native scan of each file, the page's dicts.
#include "repository/code_search.hpp"

#include "core/confined_file.hpp"
#include "core/innermost_span.hpp"
#include "core/line_search.hpp"
#include "core/literal_lines.hpp"
#include "core/regex_lines.hpp"
#include "core/unicode_lower.hpp"
#include "core/utf8_decode.hpp"
#include "host/py.hpp"
#include "host/result_map.hpp"
#include "host/root_reader.hpp"
#include "repository/paths.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace dq::repository {

namespace {

using host::Key;

constinit Text kSelectFiles{
    "SELECT f.id, f.path, f.language, c.name as component\n"
    "            FROM files f\n"
    "            LEFT JOIN components c ON f.component_id = c.id\n"
    "            WHERE 1=1"};
constexpr const char* kPathLike = " AND f.path LIKE ?";
constexpr const char* kPathNotLike = " AND f.path NOT LIKE ?";
constexpr const char* kComponentIs = " AND c.name = ?";
constexpr const char* kOrder = " ORDER BY f.path";
// The class's DOC_EXTENSIONS; the order of the NOT LIKE terms does not
// change which files are selected.
constexpr const char* kDocPatterns[] = {"%.md", "%.markdown", "%.rst", "%.txt", "%.adoc", "%.asciidoc"};

constinit Text kSymbolAtLine{
    "SELECT name, kind, fqn\n"
    "            FROM symbols\n"
    "            WHERE file_id = ? AND start_line <= ? AND end_line >= ?\n"
    "            ORDER BY (end_line - start_line) ASC\n"
    "            LIMIT 1"};

// The symbols of one file that can enclose a line of the page, bound to
// (file id, the page's last line there, its first line), in id order: the
// order in which kSymbolAtLine meets them. That statement walks the file's
// rows in rowid order (through idx_symbols_file, or the whole table where
// statistics call that index unselective), and its LIMIT 1 sort keeps a
// row only when its span is less than that of the row it holds, so the
// first least span in id order is its answer for every line.
constinit Text kSymbolsAcrossLines{
    "SELECT name, kind, fqn, start_line, end_line\n"
    "            FROM symbols\n"
    "            WHERE file_id = ? AND start_line <= ? AND end_line >= ?\n"
    "            ORDER BY id"};

constexpr const char* kInvalidRegex = "Invalid regex pattern: ";

// A Python int as int64, saturated far beyond any count of lines, so that
// comparisons with the counters come out as they would in Python.
std::int64_t saturated(nb::handle value) {
    nb::object index = host::checked(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    constexpr std::int64_t kFar = std::int64_t{1} << 62;
    if (overflow > 0 || v > kFar) return kFar;
    if (overflow < 0 || v < -kFar) return -kFar;
    return v;
}

// The statement and its values, built in the order the filters are stated.
std::pair<nb::str, nb::tuple> file_statement(nb::handle file_pattern, nb::handle component,
                                             nb::handle source_only) {
    std::string sql = kSelectFiles.c_str();
    nb::list params;
    if (host::truthy(file_pattern)) {
        sql += kPathLike;
        params.append(glob_to_like(file_pattern));
    }
    if (host::truthy(source_only)) {
        for (const char* pattern : kDocPatterns) {
            sql += kPathNotLike;
            params.append(pattern);
        }
    }
    if (host::truthy(component)) {
        sql += kComponentIs;
        params.append(component);
    }
    sql += kOrder;
    return {sql_text(sql), nb::tuple(params)};
}

// A reader of the repository root, three levels above the database file,
// or nothing when the root does not resolve.
std::unique_ptr<files::RootReader> repository_root(const Repository& repo) {
    using host::attr;
    return host::root_reader(attr<"parent">(attr<"parent">(attr<"parent">(attr<"db_path">(repo.db)))));
}

nb::dict regex_error(const std::string& message) {
    return host::map_of<Key<"error">, Key<"matches">, Key<"total_count">>(
        host::str_from_utf8(kInvalidRegex + message), nb::list(), nb::int_(0));
}

// Asked while a file is searched without the GIL: takes the GIL to run the
// host's signal handlers, at most every 50 ms so that a busy host is not
// slowed by hand-offs. True when a handler raised; its exception is then
// pending for the caller to throw.
class SignalCheck {
public:
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + std::chrono::milliseconds(50);
        nb::gil_scoped_acquire gil;
        return PyErr_CheckSignals() != 0;
    }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

nb::list context_list(const std::vector<search::ContextLine>& lines) {
    nb::list out;
    for (const auto& c : lines)
        out.append(host::map_of<Key<"line">, Key<"content">>(nb::int_(c.line), host::str_from_utf8(c.content)));
    return out;
}

nb::object symbol_map(nb::handle row) {
    return host::map_of<Key<"name">, Key<"kind">, Key<"fqn">>(row_item(row, 0), row_item(row, 1), row_item(row, 2));
}

// find_symbol_at_line(file_id, line) for each of `lines` (ascending, not
// empty), from one read of the file's symbols that can hold any of them.
std::vector<nb::object> symbols_at_lines(const Repository& repo, nb::handle file_id,
                                         const std::vector<std::int64_t>& lines) {
    nb::object rows = fetchall(repo, kSymbolsAcrossLines,
                               nb::make_tuple(file_id, nb::int_(lines.back()), nb::int_(lines.front())));
    std::vector<nb::object> kept;
    std::vector<spans::Span> spans;
    bool integers = true;
    for (nb::handle row : rows) {
        kept.push_back(nb::borrow(row));
        const std::optional<std::int64_t> start = host::exact_int64(row_item(kept.back(), 3));
        const std::optional<std::int64_t> end = host::exact_int64(row_item(kept.back(), 4));
        if (!start || !end || !spans::span_length({*start, *end})) {
            integers = false;
            continue;
        }
        spans.push_back({*start, *end});
    }
    std::vector<nb::object> found;
    if (!integers) {
        // Reals, texts or blobs among the lines, or a span past 64 bits:
        // SQLite's own comparison and arithmetic across storage classes
        // decide, one statement per line, rather than a copy of its rules.
        for (std::int64_t line : lines) found.push_back(find_symbol_at_line(repo, file_id, nb::int_(line)));
        return found;
    }
    for (std::size_t i : spans::innermost_spans(spans, lines))
        found.push_back(i == spans::kNoSpan ? nb::none() : symbol_map(kept[i]));
    return found;
}

// The enclosing symbol of each match on the page, in page order: the
// matches of one file stand together, in line order, and each file with a
// match on the page is read once.
std::vector<nb::object> page_symbols(const Repository& repo, const std::vector<nb::object>& rows,
                                     const std::vector<search::PageMatch>& page) {
    std::vector<nb::object> symbols;
    symbols.reserve(page.size());
    for (std::size_t first = 0; first < page.size();) {
        std::size_t past = first;
        std::vector<std::int64_t> lines;
        for (; past < page.size() && page[past].file == page[first].file; ++past)
            lines.push_back(static_cast<std::int64_t>(page[past].line));
        for (nb::object& symbol : symbols_at_lines(repo, row_item(rows[page[first].file], 0), lines))
            symbols.push_back(std::move(symbol));
        first = past;
    }
    return symbols;
}

}  // namespace

nb::object find_symbol_at_line(const Repository& repo, nb::handle file_id, nb::handle line) {
    nb::object row = fetchone(repo, kSymbolAtLine, nb::make_tuple(file_id, line, line));
    return row.is_none() ? row : symbol_map(row);
}

nb::dict search_code(const Repository& repo, nb::handle query, nb::handle is_regex, nb::handle file_pattern,
                     nb::handle component, nb::handle case_sensitive, nb::handle context_lines, nb::handle limit,
                     nb::handle offset, nb::handle source_only) {
    auto [sql, params] = file_statement(file_pattern, component, source_only);
    nb::object result = params.size() ? fetchall(repo, sql, params) : fetchall(repo, sql);
    std::vector<nb::object> rows;
    for (nb::handle row : result) rows.push_back(nb::borrow(row));

    const bool regex = host::truthy(is_regex);
    const bool caseless = !host::truthy(case_sensitive);
    const std::string text_query = host::utf8(query);
    std::unique_ptr<search::LineMatcher> matcher;
    try {
        if (regex) {
            matcher = std::make_unique<search::RegexMatcher>(text_query, caseless);
        } else if (caseless) {
            matcher = std::make_unique<search::CaselessLiteralMatcher>(text::py_lower(text_query));
        } else {
            matcher = std::make_unique<search::LiteralMatcher>(text_query);
        }
    } catch (const regex::Error& e) {
        return regex_error(e.what());
    }

    search::PageSink sink({saturated(offset), saturated(limit), saturated(context_lines)});
    if (!rows.empty()) {
        std::unique_ptr<files::RootReader> root = repository_root(repo);
        std::string decoded;
        SignalCheck interrupted;
        try {
            for (std::size_t i = 0; i < rows.size() && root; ++i) {
                // Ctrl-C stops the search between files, and within a long file.
                if (PyErr_CheckSignals() != 0) throw nb::python_error();
                const std::string stored = host::fs_bytes(row_item(rows[i], 1));
                bool stopped = false;
                {
                    // One file's text at a time, read and searched without the GIL.
                    nb::gil_scoped_release unlocked;
                    const std::optional<std::string_view> bytes = root->read(stored);
                    if (!bytes) continue;
                    const search::PageSink::Mark mark = sink.mark();
                    try {
                        const std::string_view text = text::decode_utf8_replace(*bytes, decoded);
                        stopped = !search::search_lines(text, *matcher, i, sink, std::ref(interrupted));
                    } catch (const std::bad_alloc&) {
                        // A file whose text, matches or page lines cannot be
                        // held is unreadable, as its bytes would be: it
                        // leaves no trace, and the other files are searched.
                        sink.restore(mark);
                    }
                }
                if (stopped) {
                    // A call left running apart still reads the text: it
                    // keeps the reader and the decoded copy until it ends.
                    matcher->hold(std::make_shared<std::pair<std::unique_ptr<files::RootReader>, std::string>>(
                        std::move(root), std::move(decoded)));
                    throw nb::python_error();
                }
            }
        } catch (const regex::Error& e) {
            // A pattern that compiles but cannot run is answered as one that
            // does not compile.
            if (e.kind() == regex::Error::Kind::TooCostly)
                return regex_error(std::string("pattern too costly to match (") + e.what() + ")");
            return regex_error(e.what());
        }
    }

    const std::vector<nb::object> symbols = page_symbols(repo, rows, sink.matches());
    nb::list matches;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const search::PageMatch& m = sink.matches()[i];
        const nb::object& row = rows[m.file];
        nb::object line = nb::int_(m.line);
        matches.append(host::map_of<Key<"file">, Key<"line">, Key<"column">, Key<"content">, Key<"context_before">,
                                    Key<"context_after">, Key<"language">, Key<"component">, Key<"symbol">>(
            row_item(row, 1), line, nb::int_(m.column), host::str_from_utf8(m.content), context_list(m.before),
            context_list(m.after), row_item(row, 2), row_item(row, 3), symbols[i]));
    }
    // The page was cut natively; only the facts about it take the host's arithmetic.
    nb::object total = nb::int_(sink.total());
    const bool truncated = host::more_after(offset, limit, total);
    const bool has_more = host::more_after(offset, nb::int_(nb::len(matches)), total);
    return host::map_of<Key<"query">, Key<"is_regex">, Key<"matches">, Key<"total_count">, Key<"truncated">,
                        Key<"has_more">, Key<"offset">>(query, is_regex, matches, total, nb::bool_(truncated),
                                                        nb::bool_(has_more), offset);
}

}  // namespace dq::repository
