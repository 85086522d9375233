// Pending references: edges kept by target name while their target file is re-indexed.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Copies every edge into a symbol of the file as a pending reference
// (file and id of the source symbol, target name, target start line, edge
// kind) with one read and one executemany; returns how many were written.
// The edges themselves stay.
nb::object save_incoming_edges_as_pending(const Repository& repo, nb::handle target_file_id);

// Deletes the edges into, out of and inside the file's symbols.
void delete_edges_for_file(const Repository& repo, nb::handle file_id);

// Inserts one pending reference; the new row id, or 0 when none is reported.
nb::object insert_pending_reference(const Repository& repo, nb::handle file_id, nb::handle source_symbol_id,
                                    nb::handle target_name, nb::handle line, nb::handle kind);

// executemany of the insert with `refs` (five-value tuples) as passed.
void insert_pending_references_batch(const Repository& repo, nb::handle refs);

// Six-value tuples (id, file_id, source_symbol_id, target_name, line, kind)
// of the references to any of `names`; [] without a statement for no names.
// One statement however many names (bound as one JSON list).
nb::list get_pending_references_by_names(const Repository& repo, nb::handle names);

// Deletes by row ids (nothing runs for no ids; one statement for any
// number), or every reference made from one file.
void delete_pending_references(const Repository& repo, nb::handle ids);
void delete_pending_references_for_file(const Repository& repo, nb::handle file_id);

}  // namespace dq::repository
