// get_dead_code: one filter shared by the count and the page, and DeadSymbol records.
#include "repository/dead_code.hpp"

#include "host/py.hpp"
#include "repository/paging.hpp"

#include <string>

namespace dq::repository {

namespace {

// In LIKE, _ matches any one character and % any run of characters, so "test_%" rejects every path
// that starts with "test" followed by at least one more character. Each pattern becomes one
// "f.path NOT LIKE ?" term, so a path matching any of them is left out.
constexpr const char* kTestPatterns[] = {"test_%", "%_test.%", "%/tests/%", "%/test/%", "%/spec/%", "%_spec.%"};
constexpr const char* kEntryPoints[] = {"main", "__main__"};

constexpr const char* kDeadSymbolFieldList[] = {"fqn", "name", "kind", "file", "line"};
constinit FieldNames kDeadSymbolFields{kDeadSymbolFieldList};

// `condition` once per entry, joined with " AND " and wrapped in parentheses.
template <std::size_t N>
std::string each_of(const char* condition, const char* const (&entries)[N], nb::list& params) {
    std::string out = "(";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += " AND ";
        out += condition;
        params.append(entries[i]);
    }
    return out + ")";
}

// The row's columns follow the page statement's SELECT order, so path fills "file" and start_line
// fills "line".
nb::object dead_symbol(nb::handle row) {
    nb::object fields[] = {row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3),
                           row_item(row, 4)};
    return call_by_name(loaded().dead_symbol_cls, fields, kDeadSymbolFields);
}

}  // namespace

nb::tuple get_dead_code(const Repository& repo, nb::handle component, nb::handle limit, nb::handle offset) {
    nb::list params;
    nb::tuple languages = source_languages();
    params.extend(languages);
    // Parameters must stay in placeholder order: languages, then test patterns, then entry points,
    // then component. The ESCAPE clause makes the underscores literal, so names that begin and end
    // with two underscores are excluded.
    std::string where = "f.language IN (" + placeholders(languages.size()) +
                        ") AND NOT EXISTS (SELECT 1 FROM edges e WHERE e.target_id = s.id)"
                        " AND s.is_export = 0"
                        " AND s.name NOT LIKE '\\_\\_%\\_\\_' ESCAPE '\\'"
                        " AND s.kind NOT IN ('constant', 'variable')";
    where += " AND " + each_of("f.path NOT LIKE ?", kTestPatterns, params);
    where += " AND " + each_of("s.name != ?", kEntryPoints, params);
    // A falsy component means every component. A name that no component has makes the subquery
    // NULL, so no symbol matches.
    if (host::truthy(component)) {
        where += " AND f.component_id = (SELECT id FROM components WHERE name = ?)";
        params.append(component);
    }

    // The count and the page share one FROM and WHERE, so total_count counts exactly the rows
    // being paged.
    const std::string from = " FROM symbols s JOIN files f ON s.file_id = f.id WHERE " + where;
    const std::string count = "SELECT COUNT(*)" + from;
    const std::string page = "SELECT s.fqn, s.name, s.kind, f.path, s.start_line" + from +
                             " ORDER BY f.path ASC, s.start_line ASC LIMIT ? OFFSET ?";
    return paged_result(repo, host::str_from_utf8(count), host::str_from_utf8(page), params, limit, offset,
                        dead_symbol);
}

}  // namespace dq::repository
