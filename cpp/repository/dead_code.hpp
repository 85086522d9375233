// Dead code: source symbols that no stored edge points at and that no rule keeps alive.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// get_dead_code: the PagedResult (list of DeadSymbol, total_count, truncated)
// of the symbols of source files with no incoming edge of any kind that are
// not exported, not named __x__, not constants or variables, not in test
// paths and not entry points ("main", "__main__"); only those of the
// component named `component` when it is true. Ordered by path, then line.
nb::tuple get_dead_code(const Repository& repo, nb::handle component, nb::handle limit, nb::handle offset);

}  // namespace dq::repository
