// File listing: SQL paging for plain patterns, an exact wildcard post-filter for "?" and "[" patterns.
#include "repository/file_listing.hpp"

#include "core/paths.hpp"
#include "core/wildcard.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "repository/paths.hpp"

#include <optional>
#include <string>

namespace dq::repository {

using host::checked;

namespace {

constexpr const char* kSelect = "SELECT f.id, f.path, f.language, c.name as component";
constexpr const char* kSelectWithStats =
    "\nSELECT f.id, f.path, f.language, c.name as component, "
    "(SELECT COUNT(*) FROM symbols s WHERE s.file_id = f.id) as symbol_count";
constexpr const char* kFrom = " FROM files f LEFT JOIN components c ON f.component_id = c.id";
constexpr const char* kOrder = " ORDER BY f.path";
constexpr const char* kPage = " LIMIT ? OFFSET ?";
constexpr const char* kCount = "SELECT COUNT(*) FROM files f LEFT JOIN components c ON f.component_id = c.id";

std::string pattern_text(nb::handle pattern, const char* function) {
    if (!PyUnicode_Check(pattern.ptr())) {
        std::string msg = std::string(function) + "() argument must be str, not " + Py_TYPE(pattern.ptr())->tp_name;
        throw nb::type_error(msg.c_str());
    }
    return host::utf8(pattern);
}

// len(seq) > limit.
bool longer_than(nb::handle seq, nb::handle limit) { return host::compare(nb::int_(nb::len(seq)), limit, Py_GT); }

// text.lower() as the host computes it, as UTF-8.
std::string lowered(nb::handle text) { return host::utf8(host::call_method<"lower">(text)); }

nb::dict file_entry(nb::handle row, bool with_stats) {
    host::ResultMap entry;
    entry.set<"path">(row_item(row, 1)).set<"language">(row_item(row, 2)).set<"component">(row_item(row, 3));
    if (with_stats) entry.set<"symbol_count">(row_item(row, 4));
    return entry.take();
}

// The rows whose path, lower-cased and with "/" for "\", matches the
// lower-cased pattern, in their order.
nb::list wildcard_matches(nb::handle rows, nb::handle pattern) {
    const std::string normalized = paths::normalize_fnmatch_pattern(host::utf8(pattern));
    const wildcard::Pattern matcher(lowered(host::str_from_utf8(normalized)));
    nb::list kept;
    for (nb::handle row : rows) {
        std::string path = lowered(row_item(row, 1));
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        if (matcher.matches(path)) kept.append(row);
    }
    return kept;
}

}  // namespace

nb::tuple list_indexed_files(const Repository& repo, nb::handle path_prefix, nb::handle pattern,
                             nb::handle component, nb::handle include_stats, nb::handle limit,
                             nb::handle offset) {
    const bool has_pattern = host::truthy(pattern);
    bool post_filter = false;
    if (has_pattern) {
        const std::string text = pattern_text(pattern, "list_indexed_files");
        if (std::optional<std::string> error = wildcard::validate_brackets(text)) {
            return nb::make_tuple(nb::list(), 0, false, host::str_from_utf8(*error));
        }
        post_filter = text.find_first_of("?[") != std::string::npos;
    }

    std::string filter = " WHERE 1=1";
    nb::list params;
    if (host::truthy(path_prefix)) {
        nb::str prefix = normalize_path(path_prefix);
        // "." and "./" name the repository itself: every path lies below it.
        if (PyUnicode_CompareWithASCIIString(prefix.ptr(), ".") != 0) {
            filter += " AND f.path LIKE ?";
            params.append(checked(PyUnicode_Concat(prefix.ptr(), host::interned<"%">())));
        }
    }
    if (has_pattern) {
        filter += " AND f.path LIKE ?";
        params.append(glob_to_sql_like(repo, pattern));
    }
    if (host::truthy(component)) {
        filter += " AND c.name = ?";
        params.append(component);
    }

    const bool with_stats = host::truthy(include_stats);
    std::string sql = std::string(with_stats ? kSelectWithStats : kSelect) + kFrom + filter + kOrder;
    // Both ways take one row more than the page and cut the page only when
    // that row came. So the statement's page is not fetch_page_rows' (which
    // always slices: a float limit such as 2.0 fails there but serves here
    // while the rows are few), and the kept list's page is not list_page's
    // (offset + limit + 1 rows: a negative offset selects other rows).
    nb::object page;
    nb::object total;
    bool truncated = false;
    if (!post_filter) {
        nb::tuple filter_values = as_tuple(params);
        params.append(host::add(limit, nb::int_(1)));
        params.append(offset);
        page = fetchall(repo, sql_text(sql + kPage), as_tuple(params));
        nb::str count_sql = sql_text(kCount + filter);
        total = count_or_zero(filter_values.size() ? fetchone(repo, count_sql, filter_values)
                                                   : fetchone(repo, count_sql));
        truncated = longer_than(page, limit);
    } else {
        nb::list kept = wildcard_matches(fetchall(repo, sql_text(sql), as_tuple(params)), pattern);
        total = nb::int_(kept.size());
        nb::object stop = host::add(host::add(offset, limit), nb::int_(1));
        page = host::slice(kept, offset, stop);
        truncated = longer_than(page, limit);
    }
    if (truncated) page = host::slice(page, nb::none(), limit);

    nb::list entries = map_rows(page, [with_stats](nb::handle row) { return file_entry(row, with_stats); });
    return nb::make_tuple(entries, total, truncated, nb::none());
}

nb::object validate_fnmatch_pattern(const Repository&, nb::handle pattern) {
    std::optional<std::string> error =
        wildcard::validate_brackets(pattern_text(pattern, "_validate_fnmatch_pattern"));
    return error ? nb::object(host::str_from_utf8(*error)) : nb::none();
}

nb::str glob_to_sql_like(const Repository&, nb::handle pattern) {
    return host::str_from_utf8(paths::glob_to_sql_like(pattern_text(pattern, "_glob_to_sql_like")));
}

nb::str normalize_fnmatch_pattern(const Repository&, nb::handle pattern) {
    return host::str_from_utf8(paths::normalize_fnmatch_pattern(pattern_text(pattern, "_normalize_fnmatch_pattern")));
}

}  // namespace dq::repository
