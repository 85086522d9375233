// The files store: one statement per operation (two reads at most for a lookup by path).
#include "repository/files_store.hpp"

#include "repository/paths.hpp"

namespace dq::repository {

namespace {

// Every SELECT here lists the same seven columns in the same order, so file_from_row serves all of
// them.
constinit Text kByPath{
    "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE path = ?"};
constinit Text kById{
    "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE id = ?"};
constinit Text kInsert{
    "INSERT INTO files (path, language, content_hash, file_mtime, component_id, indexed_at) "
    "VALUES (?, ?, ?, ?, ?, ?)"};
constinit Text kUpdate{
    "UPDATE files SET language = ?, content_hash = ?, file_mtime = ?, component_id = ?, indexed_at = ? "
    "WHERE id = ?"};
constinit Text kDeleteById{"DELETE FROM files WHERE id = ?"};
constinit Text kDeleteByPath{"DELETE FROM files WHERE path = ?"};
constinit Text kAll{"SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files"};
constinit Text kCount{"SELECT COUNT(*) FROM files"};
constinit Text kByComponent{
    "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files "
    "WHERE component_id = ?"};

// A missing row maps to None instead of reaching file_from_row.
nb::object file_or_none(nb::handle row) { return row.is_none() ? nb::none() : file_from_row(row); }

// The record's indexed_at, or the host's local now, as isoformat() writes it.
nb::object indexed_at_text(nb::handle file) {
    nb::object when = host::attr<"indexed_at">(file);
    if (when.is_none()) {
        // datetime.now() without a time zone gives naive local time, and isoformat then writes it
        // with no offset.
        when = host::call_method<"now">(loaded().datetime_cls);
    }
    return host::call_method<"isoformat">(when);
}

}  // namespace

nb::object get_file_by_path(const Repository& repo, nb::handle path) {
    nb::str text = path_text(path);
    nb::str normalized = normalize_path(text);
    // The normalised form is tried first, because insert_file always stores paths normalised.
    nb::object row = fetchone(repo, kByPath, nb::make_tuple(normalized));
    if (!row.is_none()) return file_from_row(row);
    // When normalising changes nothing, a second read would repeat the first one, so the miss is
    // final.
    if (host::equals(normalized, text)) return nb::none();
    // This read finds only rows stored under the text exactly as passed.
    return file_or_none(fetchone(repo, kByPath, nb::make_tuple(text)));
}

nb::object get_file_id_by_path(const Repository& repo, nb::handle path) {
    nb::object file = get_file_by_path(repo, path);
    return file.is_none() ? file : host::attr<"id">(file);
}

nb::object get_file_by_id(const Repository& repo, nb::handle file_id) {
    return file_or_none(fetchone(repo, kById, nb::make_tuple(file_id)));
}

nb::object insert_file(const Repository& repo, nb::handle file) {
    // The values follow kInsert's column order; the path is normalised so that the first read of
    // get_file_by_path finds the row.
    nb::tuple params = values({normalize_path(host::attr<"path">(file)), host::attr<"language">(file),
                               host::attr<"content_hash">(file), host::attr<"file_mtime">(file),
                               host::attr<"component_id">(file), indexed_at_text(file)});
    return lastrowid_or_zero(execute(repo, kInsert, params));
}

void update_file(const Repository& repo, nb::handle file) {
    // The id comes last to match "WHERE id = ?"; the path column is not part of the update.
    nb::tuple params =
        values({host::attr<"language">(file), host::attr<"content_hash">(file), host::attr<"file_mtime">(file),
                host::attr<"component_id">(file), indexed_at_text(file), host::attr<"id">(file)});
    execute(repo, kUpdate, params);
}

void delete_file(const Repository& repo, nb::handle file_id) {
    execute(repo, kDeleteById, nb::make_tuple(file_id));
}

void delete_file_by_path(const Repository& repo, nb::handle path) {
    // Only the normalised form is matched here; no second attempt with the raw text is made,
    // unlike in get_file_by_path.
    execute(repo, kDeleteByPath, nb::make_tuple(normalize_path(path)));
}

nb::list get_all_files(const Repository& repo) {
    return map_rows(fetchall(repo, kAll), file_from_row);
}

// An empty result counts as 0 instead of None.
nb::object get_file_count(const Repository& repo) { return count_or_zero(fetchone(repo, kCount)); }

nb::list get_files_by_component(const Repository& repo, nb::handle component_id) {
    // With no ORDER BY, the rows come in whatever order the database returns them.
    return map_rows(fetchall(repo, kByComponent, nb::make_tuple(component_id)), file_from_row);
}

}  // namespace dq::repository
