// get_type_hierarchy: ancestors and descendants over "type" edges, paged per level, through the query cache.
#include "repository/type_hierarchy.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "repository/query_cache.hpp"
#include "repository/symbols_store.hpp"

#include <limits>
#include <vector>

namespace dq::repository {

namespace {

using host::Key;
using host::interned;

constinit Text kParentCount{
    "SELECT COUNT(*) FROM edges e JOIN symbols t ON e.target_id = t.id WHERE e.source_id = ? AND e.kind = 'type'"};
constinit Text kParentPage{
    "SELECT t.id, t.name, t.kind, t.fqn, f.path FROM edges e JOIN symbols t ON e.target_id = t.id "
    "JOIN files f ON t.file_id = f.id WHERE e.source_id = ? AND e.kind = 'type' ORDER BY t.name LIMIT ? OFFSET ?"};
constinit Text kChildCount{
    "SELECT COUNT(*) FROM edges e JOIN symbols s ON e.source_id = s.id WHERE e.target_id = ? AND e.kind = 'type' "
    "AND s.kind IN ('class', 'interface')"};
constinit Text kChildPage{
    "SELECT s.id, s.name, s.kind, s.fqn, f.path FROM edges e JOIN symbols s ON e.source_id = s.id "
    "JOIN files f ON s.file_id = f.id WHERE e.target_id = ? AND e.kind = 'type' "
    "AND s.kind IN ('class', 'interface') ORDER BY s.name LIMIT ? OFFSET ?"};

// The bounds of one answer of get_type_hierarchy: a cycle of type edges is
// followed level after level, and each level can list `limit` types per node
// of the one above, so depth and limit alone could ask for limit ** depth
// nodes. Answers within the bounds are the unbounded ones.
constexpr long kMaxDepth = 10;
constexpr long kMaxLimit = 200;
// At most this many nodes per direction: once the next level of a node would
// pass it, that node and every later one are built as on the last level.
constexpr Py_ssize_t kMaxNodes = 10000;

// One direction of the walk: its statements and the keys it fills.
struct Direction {
    Text& count;
    Text& page;
    PyObject* list_key;   // "ancestors" / "descendants"
    PyObject* total_key;  // "..._total_count"
    PyObject* more_key;   // "..._has_more"
    PyObject* offset_key; // "..._offset"
};

Direction ancestors() {
    return {kParentCount, kParentPage, interned<"ancestors">(), interned<"ancestors_total_count">(),
            interned<"ancestors_has_more">(), interned<"ancestors_offset">()};
}

Direction descendants() {
    return {kChildCount, kChildPage, interned<"descendants">(), interned<"descendants_total_count">(),
            interned<"descendants_has_more">(), interned<"descendants_offset">()};
}

using host::set_item;

// A value the database can bind as LIMIT or OFFSET: an int beyond 64 bits
// becomes the 64-bit value nearest to it, so that it still reads as a very
// large (or, below zero, as a negative) number; anything else goes as it is.
nb::object bindable(nb::handle value) {
    if (!PyLong_Check(value.ptr())) return nb::borrow(value);
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (PyErr_Occurred()) throw nb::python_error();
    if (overflow == 0) return nb::borrow(value);
    return nb::int_(overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min());
}

// One level being listed: its page of rows and the nodes built so far.
struct Level {
    nb::object offset;
    nb::object total;
    nb::object rows;
    Py_ssize_t size = 0;
    Py_ssize_t next = 0;
    nb::object node_depth;  // the depth of this level's nodes
    bool nested = false;    // whether those nodes get a next level
    nb::list items;
    nb::object owner;  // the node whose next level this is; unset for the first
};

Level open_level(const Repository& repo, const Direction& dir, nb::handle symbol_id, nb::handle depth,
                 nb::handle limit, nb::handle offset, nb::handle current_depth) {
    Level level;
    level.offset = nb::borrow(offset);
    level.total = count_or_zero(fetchone(repo, dir.count, nb::make_tuple(symbol_id)));
    level.rows = fetchall(repo, dir.page, nb::make_tuple(symbol_id, bindable(limit), bindable(offset)));
    level.size = static_cast<Py_ssize_t>(nb::len(level.rows));
    level.node_depth = host::add(current_depth, nb::int_(1));
    level.nested = host::compare(level.node_depth, depth, Py_LT);
    return level;
}

nb::dict level_result(const Level& level) {
    const bool has_more = host::more_after(level.offset, nb::int_(nb::len(level.items)), level.total);
    return host::map_of<Key<"items">, Key<"total_count">, Key<"has_more">>(level.items, level.total,
                                                                         nb::bool_(has_more));
}

// Depth first in row order: a node's next level is read, and walked whole,
// before the following node is built, as nested calls would do it. Every row
// read is listed, so a next level is kept only while the rows read so far and
// its own stay within kMaxNodes.
nb::dict walk(const Repository& repo, const Direction& dir, nb::handle symbol_id, nb::handle depth,
              nb::handle limit, nb::handle offset, nb::handle current_depth) {
    if (host::compare(current_depth, depth, Py_GE)) {
        return host::map_of<Key<"items">, Key<"total_count">, Key<"has_more">>(nb::list(), nb::int_(0),
                                                                             nb::bool_(false));
    }
    std::vector<Level> stack;
    stack.push_back(open_level(repo, dir, symbol_id, depth, limit, offset, current_depth));
    Py_ssize_t read = stack.back().size;
    bool full = false;  // a next level did not fit: no more levels are read
    nb::int_ first_offset(0);
    while (true) {
        Level& level = stack.back();
        if (level.next < level.size) {
            nb::object row = row_item(level.rows, level.next++);
            nb::object node = host::map_of<Key<"id">, Key<"name">, Key<"kind">, Key<"fqn">, Key<"file">, Key<"depth">>(
                row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3), row_item(row, 4),
                level.node_depth);
            level.items.append(node);
            if (level.nested && !full) {
                Level next = open_level(repo, dir, row_item(row, 0), depth, limit, first_offset, level.node_depth);
                if (read + next.size <= kMaxNodes) {
                    read += next.size;
                    next.owner = node;
                    stack.push_back(std::move(next));  // `level` is not used past this point
                    continue;
                }
                full = true;
            }
            set_item(node, dir.list_key, nb::list());
            continue;
        }
        nb::dict result = level_result(level);
        nb::object owner = level.owner;
        stack.pop_back();
        if (stack.empty()) return result;
        set_item(owner, dir.list_key, result["items"]);
        set_item(owner, dir.total_key, result["total_count"]);
        set_item(owner, dir.more_key, result["has_more"]);
    }
}

// min(depth, kMaxDepth), compared as the host compares.
nb::object bounded_depth(nb::handle depth) {
    nb::int_ most(kMaxDepth);
    return host::compare(depth, most, Py_GT) ? nb::object(most) : nb::borrow(depth);
}

// A number limit within 0..kMaxLimit: above it, or below 0 (which the
// database reads as no limit at all), it is kMaxLimit. Other values go to the
// database as they are.
nb::object bounded_limit(nb::handle limit) {
    if (!PyLong_Check(limit.ptr()) && !PyFloat_Check(limit.ptr())) return nb::borrow(limit);
    nb::int_ most(kMaxLimit);
    if (host::compare(limit, nb::int_(0), Py_LT) || host::compare(limit, most, Py_GT)) return most;
    return nb::borrow(limit);
}

// The first level of one direction into the answer: its list in place of
// the empty one, then its count, has-more and offset keys.
void add_direction(const Repository& repo, nb::handle answer, const Direction& dir, nb::handle id, nb::handle depth,
                   nb::handle limit, nb::handle offset) {
    nb::dict level = walk(repo, dir, id, bounded_depth(depth), bounded_limit(limit), offset, nb::int_(0));
    set_item(answer, dir.list_key, level["items"]);
    set_item(answer, dir.total_key, level["total_count"]);
    set_item(answer, dir.more_key, level["has_more"]);
    set_item(answer, dir.offset_key, offset);
}

nb::dict not_found(nb::handle fqn) {
    nb::object message = host::add(nb::str("Symbol not found: "), host::format(fqn));
    return host::map_of<Key<"error">, Key<"ancestors">, Key<"descendants">>(message, nb::list(), nb::list());
}

}  // namespace

nb::dict get_type_ancestors(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                            nb::handle offset, nb::handle current_depth) {
    return walk(repo, ancestors(), symbol_id, depth, limit, offset, current_depth);
}

nb::dict get_type_descendants(const Repository& repo, nb::handle symbol_id, nb::handle depth, nb::handle limit,
                              nb::handle offset, nb::handle current_depth) {
    return walk(repo, descendants(), symbol_id, depth, limit, offset, current_depth);
}

nb::dict get_type_hierarchy_uncached(const Repository& repo, nb::handle fqn, nb::handle direction,
                                     nb::handle depth, nb::handle limit, nb::handle offset) {
    nb::object symbol = get_symbol_by_fqn(repo, fqn);
    if (symbol.is_none()) return not_found(fqn);
    nb::object id = host::attr<"id">(symbol);
    if (id.is_none()) return not_found(fqn);

    nb::dict answer =
        host::map_of<Key<"fqn">, Key<"name">, Key<"kind">, Key<"ancestors">, Key<"descendants">, Key<"offset">>(
            fqn, host::attr<"name">(symbol), host::attr<"kind">(symbol), nb::list(), nb::list(), offset);
    // direction in ("ancestors", "both") / ("descendants", "both")
    if (host::equals(direction, interned<"ancestors">()) || host::equals(direction, interned<"both">())) {
        add_direction(repo, answer, ancestors(), id, depth, limit, offset);
    }
    if (host::equals(direction, interned<"descendants">()) || host::equals(direction, interned<"both">())) {
        add_direction(repo, answer, descendants(), id, depth, limit, offset);
    }
    return answer;
}

nb::object get_type_hierarchy(const Repository& repo, nb::handle fqn, nb::handle direction, nb::handle depth,
                              nb::handle limit, nb::handle offset) {
    nb::object key = cache_key("hierarchy", {fqn, direction, depth, limit, offset});
    nb::object cached = cache_get(repo, key);
    if (!cached.is_none()) return cached;
    nb::object answer = get_type_hierarchy_uncached(repo, fqn, direction, depth, limit, offset);
    cache_set(repo, key, answer);
    return answer;
}

}  // namespace dq::repository
