// The store of the `symbols` table: lookups, inserts and deletes of symbol rows.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// One Symbol by FQN, by id, or by name within a file; None when no row.
nb::object get_symbol_by_fqn(const Repository& repo, nb::handle fqn);
nb::object get_symbol_by_id(const Repository& repo, nb::handle symbol_id);
nb::object get_symbol_by_name_in_file(const Repository& repo, nb::handle name, nb::handle file_id);

// Inserts one symbol (is_export stored as 1 or 0); returns the new row id,
// or 0 when the cursor reports none.
nb::object insert_symbol(const Repository& repo, nb::handle symbol);

// Builds every row first (a symbol missing a field fails before anything is
// written), then inserts them all with one executemany.
void insert_symbols_batch(const Repository& repo, nb::handle symbols);

// The Symbols of one file, in the order the database yields them.
nb::list get_symbols_by_file(const Repository& repo, nb::handle file_id);

// Deletes the symbols of one file and keeps the file row;
// delete_symbols_for_file is the same operation under a second name.
void delete_symbols_by_file(const Repository& repo, nb::handle file_id);
void delete_symbols_for_file(const Repository& repo, nb::handle file_id);

}  // namespace dq::repository
