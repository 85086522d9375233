// Symbol search by name pattern with a relevance score, and the exported symbols of source files.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// search_symbols: the PagedResult (list of Symbol, total_count, truncated)
// of the symbols whose name matches `query` (a LIKE pattern with ESCAPE '\',
// or the exact name when `exact_match` is true), in source files only when
// `source_only` is true, of one kind when `kind` is true; ordered by score
// (name match 100/80/60/40, unless exact_match, + 20 exported + 10 when the
// FQN holds no "test"), then name, then (a pattern in source files, any
// kind) the file's language, the file id and the id, else the id. Raises
// TypeError when `query` is not a str and the score needs it. With text
// arguments a probe or two first choose the index that reads least
// (symbol_plans.hpp), and end the read when the kind or the name range holds
// no row.
nb::tuple search_symbols(const Repository& repo, nb::handle query, nb::handle kind, nb::handle limit,
                         nb::handle offset, nb::handle source_only, nb::handle exact_match);

// get_exported_symbols: the PagedResult of the exported symbols of source
// files, of one kind when `kind` is true, leaving out the paths that end in
// one of `exclude_extensions` (any letter case) when it is true; by name,
// then by the file's language, the file id and the id (by id with a kind).
// A kind or excluded extensions are probed first, as in search_symbols.
nb::tuple get_exported_symbols(const Repository& repo, nb::handle kind, nb::handle limit, nb::handle offset,
                               nb::handle exclude_extensions);

}  // namespace dq::repository
