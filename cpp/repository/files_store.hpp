// The store of the `files` table: lookups, inserts, updates and deletes of file rows.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The File stored under the normalised form of `path` (str or os.PathLike),
// else, when that form differs from the path's text, under the text exactly
// as passed; None when neither read finds a row.
nb::object get_file_by_path(const Repository& repo, nb::handle path);

// The id of get_file_by_path(path), or None when no file is found.
nb::object get_file_id_by_path(const Repository& repo, nb::handle path);

// The File with this id, or None.
nb::object get_file_by_id(const Repository& repo, nb::handle file_id);

// Inserts the file under its normalised path, with `indexed_at` written as
// ISO 8601 text (now, local time, when the record has none). Returns the
// new row id, or 0 when the cursor reports none.
nb::object insert_file(const Repository& repo, nb::handle file);

// Rewrites every column but the path of the row with the record's id.
void update_file(const Repository& repo, nb::handle file);

// Delete one file row; its symbols go with it through the schema's cascade.
void delete_file(const Repository& repo, nb::handle file_id);
void delete_file_by_path(const Repository& repo, nb::handle path);

// Every File, the number of files, and the Files of one component.
nb::list get_all_files(const Repository& repo);
nb::object get_file_count(const Repository& repo);
nb::list get_files_by_component(const Repository& repo, nb::handle component_id);

}  // namespace dq::repository
