// Components: lookups and inserts, per-component counts, symbol paths and dependency aggregates.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The Component with this id, built by field name; None when no row.
nb::object get_component_by_id(const Repository& repo, nb::handle component_id);

// The Component with this name, through Component.from_row; None when no row.
nb::object get_component_by_name(const Repository& repo, nb::handle name);

// Inserts name, layer and path_pattern; the new row id, or 0. The record's
// own id is neither read nor changed.
nb::object insert_component(const Repository& repo, nb::handle component);

// A ComponentInfo per component with its file and symbol counts, in one
// grouped statement; components without files count 0 and 0.
nb::list get_all_components(const Repository& repo);

// {"file_count": n, "symbol_count": m} of one component id.
nb::dict get_component_stats(const Repository& repo, nb::handle component_id);

// The stored path of the symbol's file, or None.
nb::object get_file_path_for_symbol(const Repository& repo, nb::handle symbol);

// {symbol.id: path of its file} for the symbols with an id and a file_id
// whose file exists, in the symbols' order, with one statement over the
// distinct file ids, bound as one JSON list however many (none for an empty
// list or no file ids).
nb::dict get_file_paths_batch(const Repository& repo, nb::handle symbols);

// The Component of a File (from_row), or None when its component_id is
// None (no statement) or names no component.
nb::object get_component_for_file(const Repository& repo, nb::handle file);

// [{"source", "target", "count"}] of the edges between two different
// components, most edges first.
nb::list get_component_dependencies(const Repository& repo);

// [{"file", "symbol", "kind", "count"}] of the edges from other files into
// the symbols of the file at the normalised `file_path`, most edges first.
nb::list get_file_dependencies(const Repository& repo, nb::handle file_path);

}  // namespace dq::repository
