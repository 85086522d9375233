// The symbols store: one statement per operation, rows built with Symbol.from_row.
#include "repository/symbols_store.hpp"

namespace dq::repository {

namespace {

// The four reads select the same ten columns in the same order, so symbol_from_row can build a
// Symbol from a row of any of them.
constinit Text kByFqn{
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE fqn = ?"};
constinit Text kById{
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE id = ?"};
constinit Text kByNameInFile{
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE name = ? AND file_id = ?"};
constinit Text kByFile{
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE file_id = ?"};
// The id column is left out so the database assigns it; the nine placeholders follow the order
// insert_values builds.
constinit Text kInsert{
    "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"};
constinit Text kDeleteByFile{"DELETE FROM symbols WHERE file_id = ?"};

// fetchone gives None when no row matches; that None is passed on as it is and never reaches
// symbol_from_row.
nb::object symbol_or_none(nb::handle row) { return row.is_none() ? nb::none() : symbol_from_row(row); }

// The nine values of the insert, in placeholder order.
nb::tuple insert_values(nb::handle symbol) {
    nb::object file_id = host::attr<"file_id">(symbol);
    nb::object name = host::attr<"name">(symbol);
    nb::object kind = host::attr<"kind">(symbol);
    nb::object fqn = host::attr<"fqn">(symbol);
    nb::object start_line = host::attr<"start_line">(symbol);
    nb::object end_line = host::attr<"end_line">(symbol);
    nb::object signature = host::attr<"signature">(symbol);
    // Any truthy is_export becomes 1 and any falsy one 0, so a value such as 2 or "yes" is stored
    // as 1, and None or an empty string as 0.
    const int exported = host::truthy(host::attr<"is_export">(symbol)) ? 1 : 0;
    nb::object docstring = host::attr<"docstring">(symbol);
    return values({file_id, name, kind, fqn, start_line, end_line, signature, nb::int_(exported), docstring});
}

}  // namespace

nb::object get_symbol_by_fqn(const Repository& repo, nb::handle fqn) {
    // Only the first row fetchone yields is used, so when several symbols share an FQN just one of
    // them is returned.
    return symbol_or_none(fetchone(repo, kByFqn, nb::make_tuple(fqn)));
}

nb::object get_symbol_by_id(const Repository& repo, nb::handle symbol_id) {
    return symbol_or_none(fetchone(repo, kById, nb::make_tuple(symbol_id)));
}

nb::object get_symbol_by_name_in_file(const Repository& repo, nb::handle name, nb::handle file_id) {
    // A file holding two symbols of the same name yields only one of them here, whichever the
    // database returns first.
    return symbol_or_none(fetchone(repo, kByNameInFile, nb::make_tuple(name, file_id)));
}

nb::object insert_symbol(const Repository& repo, nb::handle symbol) {
    return lastrowid_or_zero(execute(repo, kInsert, insert_values(symbol)));
}

void insert_symbols_batch(const Repository& repo, nb::handle symbols) {
    // Each symbol goes through insert_values, so batch rows get the same column order and
    // is_export conversion as insert_symbol.
    executemany_built(repo, kInsert, symbols, insert_values);
}

nb::list get_symbols_by_file(const Repository& repo, nb::handle file_id) {
    return map_rows(fetchall(repo, kByFile, nb::make_tuple(file_id)), symbol_from_row);
}

void delete_symbols_by_file(const Repository& repo, nb::handle file_id) {
    execute(repo, kDeleteByFile, nb::make_tuple(file_id));
}

void delete_symbols_for_file(const Repository& repo, nb::handle file_id) { delete_symbols_by_file(repo, file_id); }

}  // namespace dq::repository
