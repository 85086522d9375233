// Callers of a symbol over "call" edges, directly or through chains of up to five calls, with a cache.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// get_callers: clamps depth to 1..5 and limit to 1..200 (the host's
// max(1, min(x, hi)), so the very argument object when it is in range).
// Depth 1 reads fresh; a deeper query returns the very triple stored in the
// query cache under "callers:<symbol_id>:<depth>:<limit>:<offset>", or
// computes, stores and returns it.
nb::object get_callers(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                       nb::handle offset);

// _get_callers_uncached: the PagedResult (list of caller maps, number of
// distinct callers, truncated), arguments used unclamped. A caller map holds
// "id", "file_id", "name", "kind", "fqn", "line", "file", "depth" (the
// fewest call steps to the target); the page is ordered by depth, path and
// line. Depth == 1 lists one entry per call edge into the target.
nb::tuple get_callers_uncached(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                               nb::handle offset);

}  // namespace dq::repository
