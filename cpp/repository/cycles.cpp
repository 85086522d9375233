// Cycle reports: graphs of names turned into integer graphs at the edge, components found natively.
#include "repository/cycles.hpp"

#include "core/graph.hpp"
#include "core/id_map.hpp"
#include "repository/components.hpp"
#include "repository/node_table.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace dq::repository {

namespace {

using graph::NodeId;

// The file graph is read a slice of edges at a time, each slice bounded by
// the ids of its first and last edge. SQLite joins a slice to its symbols
// and hands back each pair of file ids once, in the order of its first edge:
// in an index of source code an edge's symbols are mostly near at hand and
// its file pairs repeat, so few rows cross over and no symbol is read that
// no edge names. Where the pairs barely repeat (edges spread evenly over
// the index), the join's lookups wander over the whole symbol table at each
// slice and cost more than the rows they save; from the first such slice
// on, symbols are read once in id order and each edge is mapped here.
constinit Text kFilePaths{"SELECT id, path FROM files WHERE id >= ? ORDER BY id LIMIT ?"};
constinit Text kSymbolFiles{"SELECT id, file_id FROM symbols WHERE id >= ? ORDER BY id LIMIT ?"};
constinit Text kSliceLast{"SELECT id FROM edges WHERE id >= ? ORDER BY id LIMIT 1 OFFSET ?"};
constinit Text kSliceFilePairs{
    "SELECT ss.file_id, ts.file_id FROM edges e "
    "JOIN symbols ss ON ss.id = e.source_id JOIN symbols ts ON ts.id = e.target_id "
    "WHERE e.id >= ? AND e.id <= ? AND ss.file_id != ts.file_id "
    "GROUP BY ss.file_id, ts.file_id ORDER BY MIN(e.id)"};
constinit Text kSliceEdgeEnds{"SELECT source_id, target_id FROM edges WHERE id >= ? AND id <= ? ORDER BY id"};

// A joined slice that hands back more than one pair per this many edges
// sends the rest of the edges to the native mapping. Where the edges fill
// more than one slice, the first is a sixteenth of the others, so that
// finding this out costs little.
constexpr long long kEdgesPerJoinedPair = 4;
constexpr long long kFirstSliceDivisor = 16;

constexpr const char* kCycleFieldList[] = {"nodes", "type"};
constinit FieldNames kCycleFields{kCycleFieldList};

// The graph of the host's map from a name to the set of names it depends
// on, built from arcs as they come: keys in the order their first arc
// appears, successors in arc order (repeats change nothing), and the names
// that only occur as targets after every key. Node ids are the caller's.
class ArcGraph {
public:
    void add(NodeId from, NodeId to) {
        if (from >= is_key_.size()) is_key_.resize(from + 1, false);
        if (!is_key_[from]) {
            is_key_[from] = true;
            keys_.push_back(from);
        }
        arcs_.push_back({from, to});
    }

    // Every strongly connected component of the graph over nodes
    // 0 .. node_count - 1, in the caller's ids.
    graph::Components components(std::size_t node_count) {
        // Renumber so that start nodes are tried in key order.
        const std::size_t n = node_count;
        is_key_.resize(n, false);
        std::vector<NodeId> order = keys_;
        for (NodeId v = 0; v < n; ++v) {
            if (!is_key_[v]) order.push_back(v);
        }
        std::vector<NodeId> position(n);
        for (NodeId i = 0; i < n; ++i) position[order[i]] = i;
        for (graph::Arc& arc : arcs_) arc = {position[arc.first], position[arc.second]};
        graph::Components found;
        {
            nb::gil_scoped_release unlocked;
            graph::Digraph g = graph::digraph_from_arcs(n, arcs_);
            std::vector<graph::Arc>().swap(arcs_);
            graph::drop_repeated_successors(g);
            found = graph::strongly_connected_components(g);
        }
        for (NodeId& v : found.members) v = order[v];
        return found;
    }

private:
    std::vector<bool> is_key_;
    std::vector<NodeId> keys_;
    std::vector<graph::Arc> arcs_;
};

// A CircularDependency(nodes, type) per component of more than one member.
nb::list cycle_records(const NodeTable& names, const graph::Components& found, const char* type) {
    nb::list out;
    nb::str type_text(type);
    for (nb::handle members : names.lists(found, 2)) {
        nb::object fields[] = {nb::borrow(members), type_text};
        out.append(call_by_name(loaded().circular_dependency_cls, fields, kCycleFields));
    }
    return out;
}

// Appends the items of a list, a tuple or any other iterable to `out`,
// held, as list(items) takes them.
void copy_items(nb::handle items, std::vector<nb::object>& out) {
    if (PyList_CheckExact(items.ptr()) || PyTuple_CheckExact(items.ptr())) {
        PyObject** item = PySequence_Fast_ITEMS(items.ptr());
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) out.push_back(nb::borrow(item[i]));
        return;
    }
    nb::object iterator = host::checked(PyObject_GetIter(items.ptr()));
    while (PyObject* next = PyIter_Next(iterator.ptr())) out.push_back(nb::steal(next));
    if (PyErr_Occurred()) throw nb::python_error();
}

// Adds the arcs to the successors of the node last begun in `g`, in the
// order of the host's list copy of them. The host walks that copy, taken
// before any lookup; a lookup runs the nodes' __hash__ and __eq__, which may
// change the very collection, and a walk of the collection itself would then
// stop short (or, over a set, fail with "changed size during iteration").
// `copy` is scratch space, left empty.
void add_successors(NodeTable& nodes, nb::handle successors, graph::Digraph& g, std::vector<nb::object>& copy) {
#if PY_VERSION_HEX < 0x030D0000
    // The set walk that hands out stored hashes is private to the
    // interpreter: taken only where it is known to be exported (3.11 and
    // 3.12). It reads the set's own table for as long as no host code runs,
    // so nothing can change the set meanwhile; from the first successor
    // that only the host's == can tell apart, the rest is copied first.
    if (PyAnySet_CheckExact(successors.ptr())) {
        Py_ssize_t pos = 0, at = 0;
        PyObject* successor;
        Py_hash_t hash;
        while (_PySet_NextEntry(successors.ptr(), &pos, &successor, &hash)) {
            const std::optional<NodeId> id = nodes.id_without_host_code(successor, hash);
            if (!id) break;
            g.push_successor(*id);
            at = pos;
        }
        for (pos = at; _PySet_NextEntry(successors.ptr(), &pos, &successor, &hash);) copy.push_back(nb::borrow(successor));
    } else
#endif
    {
        copy_items(successors, copy);
    }
    for (const nb::object& successor : copy) g.push_successor(nodes.id_of(successor.ptr()));
    copy.clear();
}

// The value of an int in a row; nullopt for any other value, which equals
// no id under the schema's integer columns. Runs no host code.
std::optional<std::int64_t> integer(PyObject* value) {
    if (!PyLong_Check(value)) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) return std::nullopt;
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

// integer(row[index]). Nothing runs between reading an exact tuple's item
// and reading its value, so the item needs no reference of its own.
std::optional<std::int64_t> integer_at(nb::handle row, Py_ssize_t index) {
    if (PyTuple_CheckExact(row.ptr()) && index < PyTuple_GET_SIZE(row.ptr())) {
        return integer(PyTuple_GET_ITEM(row.ptr(), index));
    }
    const nb::object value = row_item(row, index);
    return integer(value.ptr());
}

// The rows of one read: the module's _FILE_CYCLE_SLICE_ROWS, read at each
// call (as the host reads a global) so that a test can move the slice
// boundaries.
long long slice_rows() {
    const nb::object value = host::import_attr("dovra_quendel.storage.repository", "_FILE_CYCLE_SLICE_ROWS");
    const long long rows = PyLong_AsLongLong(value.ptr());
    if (rows == -1 && PyErr_Occurred()) throw nb::python_error();
    if (rows < 1) throw nb::value_error("_FILE_CYCLE_SLICE_ROWS must be at least 1");
    return rows;
}

// f(id, row) for every row of `sql` (a statement whose first column is the
// table's id, bound to a lower bound and a row count), in id order, `rows`
// rows at a time so that only one slice of rows is alive at once.
template <class F>
void for_each_row_by_id(const Repository& repo, Text& sql, long long rows, F f) {
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        nb::object slice = fetchall(repo, sql, nb::make_tuple(from, rows));
        long long count = 0;
        std::optional<std::int64_t> last;
        for (nb::handle row : slice) {
            ++count;
            last = integer_at(row, 0);
            if (!last) throw nb::type_error("a row id that is not an integer");
            f(*last, row);
        }
        if (count < rows || *last == std::numeric_limits<std::int64_t>::max()) return;
        from = *last + 1;
    }
}

// The id of the last of `size` edges from id `first` on, or nullopt where
// fewer remain. Steps over the keys of the edges table alone.
std::optional<std::int64_t> slice_last(const Repository& repo, std::int64_t first, long long size) {
    const nb::object found = fetchone(repo, kSliceLast, nb::make_tuple(first, size - 1));
    if (found.is_none()) return std::nullopt;
    const std::optional<std::int64_t> last = integer_at(found, 0);
    if (!last) throw nb::type_error("a row id that is not an integer");
    return last;
}

// f(first, last, size) for consecutive ranges of edge ids, in order, while f
// returns true: ranges of `size` edges (the last one fewer, up to the
// largest id), except that a first range of `first_size` edges comes before
// them where the edges do not all fit in one range.
template <class F>
void for_each_edge_slice(const Repository& repo, long long first_size, long long size, F f) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    std::int64_t first = std::numeric_limits<std::int64_t>::min();
    for (bool at_start = true;; at_start = false) {
        long long edges = size;
        std::optional<std::int64_t> last = slice_last(repo, first, size);
        if (at_start && last && first_size < size) {
            edges = first_size;
            last = slice_last(repo, first, first_size);
        }
        if (!f(first, last.value_or(kLargest), edges) || !last || *last == kLargest) return;
        first = *last + 1;
    }
}

// The node that row[index], an id, maps to, if any.
std::optional<NodeId> node_of(const graph::IdMap& map, nb::handle row, Py_ssize_t index) {
    const std::optional<std::int64_t> id = integer_at(row, index);
    return id ? map.find(*id) : std::nullopt;
}

struct EdgeEnds {
    std::int64_t source, target;  // symbol ids
};

// An arc per edge between symbols of different nodes, in order; empties
// `ends`. Edges name symbols at random, so the lookups are prefetched a
// few edges ahead instead of waiting on memory one by one.
void add_edges(ArcGraph& arcs, const graph::IdMap& symbol_nodes, std::vector<EdgeEnds>& ends) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (i + kAhead < ends.size()) {
            symbol_nodes.prefetch(ends[i + kAhead].source);
            symbol_nodes.prefetch(ends[i + kAhead].target);
        }
        const std::optional<NodeId> from = symbol_nodes.find(ends[i].source);
        const std::optional<NodeId> to = from ? symbol_nodes.find(ends[i].target) : std::nullopt;
        if (to && *to != *from) arcs.add(*from, *to);
    }
    ends.clear();
}

}  // namespace

nb::list find_circular_dependencies(const Repository& repo, nb::handle level) {
    return host::equals(level, host::interned<"component">()) ? find_component_cycles(repo) : find_file_cycles(repo);
}

nb::list find_component_cycles(const Repository& repo) {
    NodeTable names;
    ArcGraph arcs;
    for (nb::handle dependency : get_component_dependencies(repo)) {
        const nb::object source = host::item<"source">(dependency);
        const nb::object target = host::item<"target">(dependency);
        const NodeId from = names.id_of(source.ptr());
        arcs.add(from, names.id_of(target.ptr()));
    }
    return cycle_records(names, arcs.components(names.size()), "component");
}

nb::list find_file_cycles(const Repository& repo) {
    const long long rows = slice_rows();
    // The wrapper hands over a fresh tuple per row, millions on a large
    // index: collections set off by them would free nothing and walk the
    // caller's whole heap again and again.
    host::CollectorPause paused;
    // A node per distinct path; files that share a path are one node, and
    // a file without a path (NULL differs from every path) is none.
    NodeTable paths;
    graph::IdMap file_nodes;
    for_each_row_by_id(repo, kFilePaths, rows, [&](std::int64_t id, nb::handle row) {
        const nb::object path = row_item(row, 1);
        if (!path.is_none()) file_nodes.set(id, paths.id_of(path.ptr()));
    });
    if (file_nodes.size() == 0) return nb::list();

    // Arcs come in the order of their first edge: a joined slice gives each
    // pair of files once, at its first edge, and every edge of a later slice
    // comes after. The repeats left (a pair again in a later slice, an arc
    // per edge from the native mapping) change nothing in ArcGraph's graph.
    ArcGraph arcs;
    bool joined = true;
    std::optional<graph::IdMap> symbol_nodes;
    std::vector<EdgeEnds> ends;
    const long long first_rows = std::max(rows / kFirstSliceDivisor, 1LL);
    for_each_edge_slice(repo, first_rows, rows, [&](std::int64_t first, std::int64_t last, long long size) {
        const nb::tuple bounds = nb::make_tuple(first, last);
        if (joined) {
            const nb::object pairs = fetchall(repo, kSliceFilePairs, bounds);
            long long count = 0;
            for (nb::handle row : pairs) {
                ++count;
                const std::optional<NodeId> from = node_of(file_nodes, row, 0);
                const std::optional<NodeId> to = from ? node_of(file_nodes, row, 1) : std::nullopt;
                if (to && *to != *from) arcs.add(*from, *to);
            }
            joined = count <= size / kEdgesPerJoinedPair;
            return true;
        }
        if (!symbol_nodes) {
            symbol_nodes.emplace();
            for_each_row_by_id(repo, kSymbolFiles, rows, [&](std::int64_t id, nb::handle row) {
                if (const std::optional<NodeId> node = node_of(file_nodes, row, 1)) symbol_nodes->set(id, *node);
            });
        }
        // No symbol in a stored file: no later edge can make an arc.
        if (symbol_nodes->size() == 0) return false;
        const nb::object edges = fetchall(repo, kSliceEdgeEnds, bounds);
        for (nb::handle row : edges) {
            const std::optional<std::int64_t> source = integer_at(row, 0);
            const std::optional<std::int64_t> target = integer_at(row, 1);
            if (source && target) ends.push_back({*source, *target});
        }
        add_edges(arcs, *symbol_nodes, ends);
        return true;
    });
    return cycle_records(paths, arcs.components(paths.size()), "file");
}

nb::list tarjan_scc(const Repository&, nb::handle graph_map) {
    // dict(graph) when it is another mapping, as the host would read it.
    nb::object map = nb::borrow(graph_map);
    if (!PyDict_CheckExact(map.ptr())) {
        map = nb::dict();
        if (PyDict_Merge(map.ptr(), graph_map.ptr(), 1) < 0) throw nb::python_error();
    }
    // A snapshot of the pairs (held, so nothing a node's __eq__ does to the
    // dict can pull them away), without a tuple per pair.
    std::vector<nb::object> keys, successor_sets;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(map.ptr(), &pos, &key, &value)) {
        keys.push_back(nb::borrow(key));
        successor_sets.push_back(nb::borrow(value));
    }

    // The keys of one dict are distinct nodes: numbered without comparing.
    NodeTable nodes;
    for (const nb::object& k : keys) {
        const Py_hash_t hash = PyObject_Hash(k.ptr());
        if (hash == -1) throw nb::python_error();
        nodes.add_distinct(k.ptr(), hash);
    }
    graph::Digraph g;
    std::vector<nb::object> copy;
    for (const nb::object& successors : successor_sets) {
        add_successors(nodes, successors, g, copy);
        g.end_node();
    }
    // Names that occur only as successors have none of their own.
    while (g.size() < nodes.size()) g.end_node();
    graph::Components found;
    {
        nb::gil_scoped_release unlocked;
        found = graph::strongly_connected_components(g);
    }
    return nodes.lists(found, 1);
}

}  // namespace dq::repository
