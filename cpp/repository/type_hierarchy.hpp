// Type hierarchy: the ancestors and descendants of a type over "type" edges, level by level, cached.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// get_type_hierarchy: the answer stored in the query cache under
// "hierarchy:<fqn>:<direction>:<depth>:<limit>:<offset>" (the very object),
// or the uncached answer, stored there first (error answers too).
nb::object get_type_hierarchy(const Repository& repo, nb::handle fqn, nb::handle direction, nb::handle depth,
                              nb::handle limit, nb::handle offset);

// _get_type_hierarchy_uncached: {"fqn", "name", "kind", "ancestors",
// "descendants", "offset"} followed by the "ancestors_*" keys when direction
// is "ancestors" or "both" and the "descendants_*" keys when it is
// "descendants" or "both"; {"error": "Symbol not found: <fqn>",
// "ancestors": [], "descendants": []} when no symbol has the FQN. Bounded:
// `depth` at most 10, `limit` at most 200 (a negative one, which the
// database reads as no limit, too) and at most 10,000 nodes per direction
// (see the level functions); "offset" and "*_offset" echo `offset` as passed.
nb::dict get_type_hierarchy_uncached(const Repository& repo, nb::handle fqn, nb::handle direction,
                                     nb::handle depth, nb::handle limit, nb::handle offset);

// _get_type_ancestors / _get_type_descendants: the level result {"items",
// "total_count", "has_more"} of one symbol's parents (of any kind) or
// children (classes and interfaces), each node carrying its own next level
// while its depth is below `depth`. Depth first in row order; `offset`
// applies to this level only. Walks with its own stack, so any depth is
// safe. A node's next level is listed only while the rows read so far and
// its own stay within 10,000; once one does not, that node and every later
// one are built as on the last level (an empty list, no count keys). A
// `limit` or `offset` beyond 64 bits binds as the nearest 64-bit value.
nb::dict get_type_ancestors(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                            nb::handle offset, nb::handle current_depth);
nb::dict get_type_descendants(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                              nb::handle offset, nb::handle current_depth);

}  // namespace dq::repository
