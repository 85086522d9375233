// The store of the `edges` table: inserts that skip duplicates, reads in both directions, counts.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// INSERT OR IGNORE of one edge. The new row's id; 0 when the database
// skipped the edge as a duplicate (rowcount 0) or reports no id.
nb::object insert_edge(const Repository& repo, nb::handle edge);

// All edges through one executemany; duplicates are skipped row by row.
// Every row is built before anything is written.
void insert_edges_batch(const Repository& repo, nb::handle edges);

// (Symbol, Edge) pairs of the edges into a symbol, each with its source
// symbol, and of the edges out of it, each with its target symbol.
nb::list get_references_to(const Repository& repo, nb::handle symbol_id);
nb::list get_outgoing_edges(const Repository& repo, nb::handle symbol_id);

// The number of edges of every kind into a symbol.
nb::object get_incoming_edge_count(const Repository& repo, nb::handle symbol_id);

}  // namespace dq::repository
