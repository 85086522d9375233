// The edge store: one statement per operation; joined rows split into a Symbol and an Edge.
#include "repository/edge_store.hpp"

namespace dq::repository {

namespace {

constinit Text kInsert{"INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)"};
constinit Text kReferencesTo{
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring, e.id, e.source_id, e.target_id, e.kind FROM edges e JOIN symbols s ON e.source_id = s.id "
    "WHERE e.target_id = ?"};
constinit Text kOutgoing{
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
    "s.docstring, e.id, e.source_id, e.target_id, e.kind FROM edges e JOIN symbols s ON e.target_id = s.id "
    "WHERE e.source_id = ?"};
constinit Text kIncomingCount{"SELECT COUNT(*) FROM edges WHERE target_id = ?"};

nb::tuple insert_values(nb::handle edge) {
    return values({host::attr<"source_id">(edge), host::attr<"target_id">(edge), host::attr<"kind">(edge)});
}

// Columns 1-10 are the far-end symbol, 11-14 the edge.
nb::object symbol_edge_pair(nb::handle row) {
    nb::object symbol = symbol_from_row(row_slice(row, 0, 10));
    nb::object edge = edge_from_row(row_slice(row, 10, PY_SSIZE_T_MAX));
    return nb::make_tuple(symbol, edge);
}

}  // namespace

nb::object insert_edge(const Repository& repo, nb::handle edge) {
    nb::object cursor = execute(repo, kInsert, insert_values(edge));
    // After a skipped insert, lastrowid still names the connection's last
    // inserted row, which may be in any table.
    if (host::equals(host::attr<"rowcount">(cursor), nb::int_(0))) return nb::int_(0);
    return lastrowid_or_zero(cursor);
}

void insert_edges_batch(const Repository& repo, nb::handle edges) {
    executemany_built(repo, kInsert, edges, insert_values);
}

nb::list get_references_to(const Repository& repo, nb::handle symbol_id) {
    return map_rows(fetchall(repo, kReferencesTo, nb::make_tuple(symbol_id)), symbol_edge_pair);
}

nb::list get_outgoing_edges(const Repository& repo, nb::handle symbol_id) {
    return map_rows(fetchall(repo, kOutgoing, nb::make_tuple(symbol_id)), symbol_edge_pair);
}

nb::object get_incoming_edge_count(const Repository& repo, nb::handle symbol_id) {
    return count_or_zero(fetchone(repo, kIncomingCount, nb::make_tuple(symbol_id)));
}

}  // namespace dq::repository
