// The pending references store and the copy of a file's incoming edges into it.
#include "repository/pending_references.hpp"

#include "host/py.hpp"

namespace dq::repository {

namespace {

constinit Text kInsert{
    "INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, ?, ?, ?)"};
// The pending row takes the source symbol's file, the target's name, and the target's start line
// as its line, in the insert's column order.
constinit Text kIncomingEdges{
    "SELECT src_sym.file_id, e.source_id, tgt_sym.name, tgt_sym.start_line, e.kind FROM edges e "
    "JOIN symbols src_sym ON e.source_id = src_sym.id JOIN symbols tgt_sym ON e.target_id = tgt_sym.id "
    "WHERE tgt_sym.file_id = ?"};
// Both subqueries bind the same file id, so delete_edges_for_file passes it twice.
constinit Text kDeleteEdges{
    "DELETE FROM edges WHERE source_id IN (SELECT id FROM symbols WHERE file_id = ?) "
    "OR target_id IN (SELECT id FROM symbols WHERE file_id = ?)"};
constinit Text kDeleteForFile{"DELETE FROM pending_references WHERE file_id = ?"};

// The names and ids come as one JSON list each (see json_list): the symbols
// of one file can be more than the database takes bound parameters.
constexpr const char* kByNamesHead =
    "SELECT id, file_id, source_symbol_id, target_name, line, kind FROM pending_references WHERE target_name IN (";
// Completed by in_json_list with kListValues, while the names query uses kListTexts.
constexpr const char* kDeleteByIdsHead = "DELETE FROM pending_references WHERE id IN (";

}  // namespace

nb::object save_incoming_edges_as_pending(const Repository& repo, nb::handle target_file_id) {
    nb::object rows = fetchall(repo, kIncomingEdges, nb::make_tuple(target_file_id));
    // Each row becomes a five-value tuple already in the insert's order, so the rows go to
    // executemany unchanged.
    nb::list refs = map_rows(rows, row_tuple);
    // With no incoming edges, 0 is returned and executemany is never called.
    if (refs.size() == 0) return nb::int_(0);
    executemany(repo, kInsert, refs);
    return nb::int_(refs.size());
}

void delete_edges_for_file(const Repository& repo, nb::handle file_id) {
    execute(repo, kDeleteEdges, nb::make_tuple(file_id, file_id));
}

nb::object insert_pending_reference(const Repository& repo, nb::handle file_id, nb::handle source_symbol_id,
                                    nb::handle target_name, nb::handle line, nb::handle kind) {
    nb::tuple params = values({file_id, source_symbol_id, target_name, line, kind});
    // lastrowid_or_zero turns a lastrowid of None or 0 into int 0.
    return lastrowid_or_zero(execute(repo, kInsert, params));
}

void insert_pending_references_batch(const Repository& repo, nb::handle refs) { executemany(repo, kInsert, refs); }

nb::list get_pending_references_by_names(const Repository& repo, nb::handle names) {
    // Falsy names, such as an empty list or None, return [] before any statement runs.
    if (!host::truthy(names)) return nb::list();
    // Every name goes into one JSON string, so the statement always binds exactly one parameter,
    // whatever the number of names.
    nb::object rows = fetchall(repo, in_json_list(kByNamesHead, kListTexts), nb::make_tuple(json_list(names)));
    return map_rows(rows, row_tuple);
}

void delete_pending_references(const Repository& repo, nb::handle ids) {
    // As with names, falsy ids run nothing, and any number of ids binds as one JSON parameter.
    if (!host::truthy(ids)) return;
    execute(repo, in_json_list(kDeleteByIdsHead, kListValues), nb::make_tuple(json_list(ids)));
}

void delete_pending_references_for_file(const Repository& repo, nb::handle file_id) {
    execute(repo, kDeleteForFile, nb::make_tuple(file_id));
}

}  // namespace dq::repository
