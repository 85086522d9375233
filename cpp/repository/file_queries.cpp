// File symbols, API endpoints and file imports: at most one statement each besides the file lookup.
#include "repository/file_queries.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"

#include <string>

namespace dq::repository {

namespace {

constexpr const char* kSymbolsHead =
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE file_id = ?";
// LIKE treats "_" as a one-character wildcard, so the ESCAPE clause is what makes "\_%" mean a
// literal leading underscore; without it, NOT LIKE '_%' would drop every non-empty name.
constexpr const char* kPublicOnly = " AND is_export = 1 AND name NOT LIKE '\\_%' ESCAPE '\\'";
constexpr const char* kByStartLine = " ORDER BY start_line ASC";

constinit Text kEndpoints{
    "SELECT s.name, f.path, s.start_line FROM symbols s JOIN files f ON s.file_id = f.id "
    "WHERE s.is_export = 1 AND s.kind IN ('function', 'method') ORDER BY f.path, s.start_line"};

// The LEFT JOIN keeps import targets that have no file row, and "tf.language IS NULL" lets them
// through the language filter; the open "IN (" is closed by kImportsTail once the placeholders are
// inserted between them.
constexpr const char* kImportsHead =
    "SELECT DISTINCT e.target_id, t.name as target_name, t.fqn as target_fqn, s.start_line as import_line, "
    "tf.path as target_path FROM edges e JOIN symbols s ON e.source_id = s.id "
    "JOIN symbols t ON e.target_id = t.id LEFT JOIN files tf ON t.file_id = tf.id "
    "WHERE s.file_id = ? AND e.kind = 'import' AND (tf.language IS NULL OR tf.language IN (";
constexpr const char* kImportsTail = ")) ORDER BY s.start_line";

// "external_dependencies" is always a new empty list here; only the imports vary.
nb::dict imports_result(nb::handle imports) {
    return host::map_of<host::Key<"imports">, host::Key<"external_dependencies">>(imports, nb::list());
}

}  // namespace

nb::list get_symbols_by_path(const Repository& repo, nb::handle path, nb::handle include_private, nb::handle kinds) {
    nb::object file_id = get_file_id_by_path(repo, path);
    if (file_id.is_none()) return nb::list();

    // Clauses are appended in a fixed order (kinds, public-only, ORDER BY), so the ORDER BY always
    // ends the statement and the bound values stay in placeholder order: file id first, then the
    // kinds list.
    std::string sql = kSymbolsHead;
    nb::list params;
    params.append(file_id);
    if (host::truthy(kinds)) {
        // One JSON list however many kinds: see json_list.
        sql += std::string(" AND kind IN (") + kListTexts + ")";
        params.append(json_list(kinds));
    }
    if (!host::truthy(include_private)) sql += kPublicOnly;
    sql += kByStartLine;
    return map_rows(fetchall(repo, sql_text(sql), as_tuple(params)), symbol_from_row);
}

nb::list get_api_endpoints(const Repository& repo) {
    nb::handle get = host::interned<"GET">();
    // The interned "GET" is fetched once and captured, so each row reuses the same object.
    return map_rows(fetchall(repo, kEndpoints), [get](nb::handle row) {
        nb::object name = row_item(row, 0);
        // Columns 1 and 2 of each row are the file path and the start line; the symbol name fills
        // both name slots.
        return nb::handle(loaded().api_endpoint_cls)(get, name, name, row_item(row, 1), row_item(row, 2));
    });
}

nb::list get_external_dependencies(const Repository&) {
    // Sets the Python error and throws, so this function never returns a list.
    PyErr_SetString(PyExc_NotImplementedError,
                    "External dependency tracking not yet implemented. "
                    "Future versions will parse package.json, pyproject.toml, etc.");
    throw nb::python_error();
}

nb::dict get_file_imports(const Repository& repo, nb::handle path, nb::handle resolve_internal) {
    nb::object file_id = get_file_id_by_path(repo, path);
    if (file_id.is_none()) return imports_result(nb::list());

    nb::tuple languages = source_languages();
    // One "?" per source language; the loop below appends the languages in the same order, right
    // after the file id.
    const std::string sql = kImportsHead + placeholders(languages.size()) + kImportsTail;
    nb::list params;
    params.append(file_id);
    for (nb::handle language : languages) params.append(language);
    nb::object rows = fetchall(repo, sql_text(sql), as_tuple(params));

    const bool with_paths = host::truthy(resolve_internal);
    nb::list imports;
    nb::set seen_targets;
    // Rows come ordered by start_line and DISTINCT covers every selected column, so one FQN can
    // arrive on several rows; keeping only the first gives each FQN its earliest line. Two targets
    // sharing an FQN also collapse into one entry.
    for (nb::handle row : rows) {
        nb::object fqn = row_item(row, 2);
        if (seen_targets.contains(fqn)) continue;
        seen_targets.add(fqn);
        host::ResultMap entry;
        entry.set<"name">(row_item(row, 1)).set<"fqn">(fqn).set<"line">(row_item(row, 3));
        nb::object target_path = row_item(row, 4);
        // A None or empty target path leaves "resolved_path" out even when resolve_internal is
        // set.
        if (with_paths && host::truthy(target_path)) entry.set<"resolved_path">(target_path);
        imports.append(entry.take());
    }
    return imports_result(imports);
}

}  // namespace dq::repository
