// get_callers: direct and transitive callers through the call edges, the clamps and the query cache.
#include "repository/callers.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "repository/paging.hpp"
#include "repository/query_cache.hpp"

namespace dq::repository {

namespace {

constinit Text kDirectCount{
    "SELECT COUNT(DISTINCT e.source_id) FROM edges e WHERE e.target_id = ? AND e.kind = 'call'"};
constinit Text kDirectPage{
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path as file_path, 1 as depth "
    "FROM edges e JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
    "WHERE e.target_id = ? AND e.kind = 'call' ORDER BY f.path, s.start_line LIMIT ? OFFSET ?"};

// UNION, not UNION ALL: the chain keeps one row per (caller, depth) instead
// of one per call path, which on a widely called function grows without
// bound. The distinct callers and their least depths are the same.
//
// The likelihood() hint leaves the answer alone (it returns its first
// argument) but tells the planner that the chain is small. Without it the
// planner assumes a million chain rows; once ANALYZE has run and `edges` holds
// fewer rows than that, it builds a Bloom filter over every edge in each
// recursive step (each step sees one queue row) and scans every symbol to join
// the chain, so the cost grows with the index instead of with the callers.
//
// The bound on source_id leaves the answer alone: -1e999 is minus infinity,
// which no number, text or blob is below, and a NULL source that it leaves
// out is neither counted nor listed nor followed. It lets the planner seek
// the calls' own index on both of its columns, which reads no edge row. Without it, statistics that find nearly every edge a
// call rate that index as large as the plain one on target_id, and the planner
// takes that one and reads each edge's row for its kind: twice the time.
#define DQ_CALLER_CHAIN                                                                           \
    "WITH RECURSIVE caller_chain(symbol_id, depth) AS ("                                          \
    "SELECT e.source_id, 1 FROM edges e "                                                         \
    "WHERE e.target_id = ? AND e.kind = 'call' AND e.source_id >= -1e999 "                        \
    "UNION "                                                                                      \
    "SELECT e.source_id, cc.depth + 1 FROM edges e "                                              \
    "JOIN caller_chain cc ON e.target_id = cc.symbol_id "                                         \
    "WHERE e.kind = 'call' AND e.source_id >= -1e999 AND likelihood(cc.depth < ?, 0.000001)) "
constinit Text kChainCount{DQ_CALLER_CHAIN "SELECT COUNT(DISTINCT symbol_id) FROM caller_chain"};
constinit Text kChainPage{
    DQ_CALLER_CHAIN
    "SELECT DISTINCT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path as file_path, "
    "MIN(cc.depth) as depth FROM caller_chain cc JOIN symbols s ON cc.symbol_id = s.id "
    "JOIN files f ON s.file_id = f.id GROUP BY s.id ORDER BY depth, f.path, s.start_line LIMIT ? OFFSET ?"};
#undef DQ_CALLER_CHAIN

nb::dict caller_map(nb::handle row) {
    using namespace host;
    return map_of<Key<"id">, Key<"file_id">, Key<"name">, Key<"kind">, Key<"fqn">, Key<"line">, Key<"file">,
                  Key<"depth">>(row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3),
                                row_item(row, 4), row_item(row, 5), row_item(row, 6), row_item(row, 7));
}

}  // namespace

nb::tuple get_callers_uncached(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                               nb::handle offset) {
    nb::list filter;
    filter.append(symbol_id);
    if (host::equals(depth, nb::int_(1))) {
        return paged_result(repo, kDirectCount, kDirectPage, filter, limit, offset, caller_map);
    }
    filter.append(depth);
    return paged_result(repo, kChainCount, kChainPage, filter, limit, offset, caller_map);
}

nb::object get_callers(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                       nb::handle offset) {
    nb::object steps = clamp(depth, 1, 5);
    nb::object page_size = clamp(limit, 1, 200);
    if (!compare(steps, nb::int_(1), Py_GT)) return get_callers_uncached(repo, symbol_id, steps, page_size, offset);

    nb::object key = cache_key("callers", {symbol_id, steps, page_size, offset});
    nb::object cached = cache_get(repo, key);
    if (!cached.is_none()) return cached;
    nb::object result = get_callers_uncached(repo, symbol_id, steps, page_size, offset);
    cache_set(repo, key, result);
    return result;
}

}  // namespace dq::repository
