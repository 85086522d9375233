// The components store and the aggregates of edges by component and by file.
#include "repository/components.hpp"

#include "repository/files_store.hpp"
#include "repository/paths.hpp"

namespace dq::repository {

namespace {

// Columns in the order of kComponentFields, so that component_by_field_name can read them by
// position 0 to 3; get_component_for_file shares this statement.
constinit Text kById{"SELECT id, name, layer, path_pattern FROM components WHERE id = ?"};
constinit Text kByName{"SELECT id, name, layer, path_pattern FROM components WHERE name = ?"};
constinit Text kInsert{"INSERT INTO components (name, layer, path_pattern) VALUES (?, ?, ?)"};
// The LEFT JOINs keep components without files, and COUNT(DISTINCT) undoes the repetition of the
// join: a component whose two files hold 3 and 0 symbols gives 4 joined rows, counted as 2 files
// and 3 symbols, since the NULL symbol id is not counted.
constinit Text kAllWithCounts{
    "SELECT c.id, c.name, c.layer, c.path_pattern, COUNT(DISTINCT f.id) as file_count, "
    "COUNT(DISTINCT s.id) as symbol_count FROM components c LEFT JOIN files f ON f.component_id = c.id "
    "LEFT JOIN symbols s ON s.file_id = f.id GROUP BY c.id, c.name, c.layer, c.path_pattern"};
constinit Text kFileCount{"SELECT COUNT(*) FROM files WHERE component_id = ?"};
constinit Text kSymbolCount{
    "SELECT COUNT(*) FROM symbols s JOIN files f ON s.file_id = f.id WHERE f.component_id = ?"};
// Inner joins drop any edge whose symbols, files or components are missing. Edges of every kind
// count, and edges inside one component are left out.
constinit Text kComponentDependencies{
    "SELECT c1.name as source_component, c2.name as target_component, COUNT(*) as dependency_count "
    "FROM edges e JOIN symbols s1 ON e.source_id = s1.id JOIN symbols s2 ON e.target_id = s2.id "
    "JOIN files f1 ON s1.file_id = f1.id JOIN files f2 ON s2.file_id = f2.id "
    "JOIN components c1 ON f1.component_id = c1.id JOIN components c2 ON f2.component_id = c2.id "
    "WHERE c1.id != c2.id GROUP BY c1.name, c2.name ORDER BY dependency_count DESC"};
// Groups the edges from symbols in other files into symbols of the file at the bound path, one row
// per dependent file, target symbol and edge kind.
constinit Text kFileDependencies{
    "SELECT f2.path as dependent_file, s1.name as exported_symbol, e.kind as dependency_kind, "
    "COUNT(*) as usage_count FROM files f1 JOIN symbols s1 ON s1.file_id = f1.id "
    "JOIN edges e ON e.target_id = s1.id JOIN symbols s2 ON e.source_id = s2.id "
    "JOIN files f2 ON s2.file_id = f2.id WHERE f1.path = ? AND f1.id != f2.id "
    "GROUP BY f2.path, s1.name, e.kind ORDER BY usage_count DESC"};
// The id list is finished by in_json_list, so however many file ids there are, they bind as the
// one parameter passed with it.
constexpr const char* kPathsHead = "SELECT id, path FROM files WHERE id IN (";

// The names pair with the fields array by index, so this order must match the statements' column
// order.
constexpr const char* kComponentFieldList[] = {"id", "name", "layer", "path_pattern"};
constinit FieldNames kComponentFields{kComponentFieldList};
constexpr const char* kComponentInfoFieldList[] = {"id", "name", "layer", "path_pattern", "file_count",
                                                   "symbol_count"};
constinit FieldNames kComponentInfoFields{kComponentInfoFieldList};

// `value or 0`.
nb::object or_zero(nb::object value) { return host::truthy(value) ? value : nb::int_(0); }

nb::object component_by_field_name(nb::handle row) {
    nb::object fields[] = {row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3)};
    return call_by_name(loaded().component_cls, fields, kComponentFields);
}

// The counts go through or_zero, so a NULL or 0 count from the grouped statement becomes the int
// 0.
nb::object component_info(nb::handle row) {
    nb::object fields[] = {row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3),
                           or_zero(row_item(row, 4)), or_zero(row_item(row, 5))};
    return call_by_name(loaded().component_info_cls, fields, kComponentInfoFields);
}

nb::object component_or_none(nb::handle row) { return row.is_none() ? nb::none() : component_from_row(row); }

// A result map with `keys` in order, filled from the row's leading values.
nb::dict row_dict(nb::handle row, std::initializer_list<const char*> keys) {
    // Keys map to columns by position, which renames the statement's aliases; the row must have at
    // least as many columns as there are keys.
    nb::dict out;
    Py_ssize_t i = 0;
    for (const char* key : keys) out[key] = row_item(row, i++);
    return out;
}

}  // namespace

nb::object get_component_by_id(const Repository& repo, nb::handle component_id) {
    nb::object row = fetchone(repo, kById, nb::make_tuple(component_id));
    return row.is_none() ? nb::none() : component_by_field_name(row);
}

nb::object get_component_by_name(const Repository& repo, nb::handle name) {
    return component_or_none(fetchone(repo, kByName, nb::make_tuple(name)));
}

// Only these three attributes are bound. The component's id is neither read nor set here; the
// caller gets the new row id, or 0.
nb::object insert_component(const Repository& repo, nb::handle component) {
    nb::tuple params =
        values({host::attr<"name">(component), host::attr<"layer">(component), host::attr<"path_pattern">(component)});
    return lastrowid_or_zero(execute(repo, kInsert, params));
}

nb::list get_all_components(const Repository& repo) {
    return map_rows(fetchall(repo, kAllWithCounts), component_info);
}

// Each count comes from its own statement, and count_or_zero turns a missing row into 0.
nb::dict get_component_stats(const Repository& repo, nb::handle component_id) {
    nb::object files = count_or_zero(fetchone(repo, kFileCount, nb::make_tuple(component_id)));
    nb::object symbols = count_or_zero(fetchone(repo, kSymbolCount, nb::make_tuple(component_id)));
    nb::dict stats;
    stats["file_count"] = files;
    stats["symbol_count"] = symbols;
    return stats;
}

nb::object get_file_path_for_symbol(const Repository& repo, nb::handle symbol) {
    nb::object file = get_file_by_id(repo, host::attr<"file_id">(symbol));
    return file.is_none() ? nb::none() : host::attr<"path">(file);
}

nb::dict get_file_paths_batch(const Repository& repo, nb::handle symbols) {
    nb::dict result;
    // A tuple copy: nothing the attribute reads do can change what is walked.
    nb::tuple items = as_tuple(symbols);
    // An empty input returns before any statement is run.
    if (items.size() == 0) return result;

    // Distinct file ids in first-seen order, compared as the host's dict does.
    nb::dict file_ids;
    // The dict removes repeated ids and keeps the order in which they first appear. For example,
    // symbols with file ids 7, 3, 7 query {7, 3} once. A None file id is skipped.
    for (nb::handle symbol : items) {
        nb::object file_id = host::attr<"file_id">(symbol);
        if (!file_id.is_none()) file_ids[file_id] = nb::none();
    }
    if (file_ids.size() == 0) return result;

    // One JSON list however many files: see json_list.
    nb::object rows = fetchall(repo, in_json_list(kPathsHead, kListValues), nb::make_tuple(json_list(file_ids)));
    nb::dict paths;
    for (nb::handle row : rows) paths[row_item(row, 0)] = row_item(row, 1);

    // This second pass reads each symbol's attributes again. When a symbol id repeats, the later
    // symbol's path replaces the earlier one.
    for (nb::handle symbol : items) {
        nb::object symbol_id = host::attr<"id">(symbol);
        nb::object file_id = host::attr<"file_id">(symbol);
        if (symbol_id.is_none() || file_id.is_none()) continue;
        nb::object path = host::dict_get(paths, file_id);
        if (!path.is_valid()) continue;  // the symbol's file is not indexed
        result[symbol_id] = path;
    }
    return result;
}

nb::object get_component_for_file(const Repository& repo, nb::handle file) {
    nb::object component_id = host::attr<"component_id">(file);
    // A file without a component returns None without running a statement.
    if (component_id.is_none()) return nb::none();
    return component_or_none(fetchone(repo, kById, nb::make_tuple(component_id)));
}

nb::list get_component_dependencies(const Repository& repo) {
    return map_rows(fetchall(repo, kComponentDependencies),
                    [](nb::handle row) { return row_dict(row, {"source", "target", "count"}); });
}

nb::list get_file_dependencies(const Repository& repo, nb::handle file_path) {
    // The path is normalised before it is bound, so that it is compared in the same form as the
    // stored f.path values.
    nb::object rows = fetchall(repo, kFileDependencies, nb::make_tuple(normalize_path(file_path)));
    return map_rows(rows, [](nb::handle row) { return row_dict(row, {"file", "symbol", "kind", "count"}); });
}

}  // namespace dq::repository

