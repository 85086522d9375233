// Cycle reports: graphs of names turned into integer graphs at the edge, components found natively.
#include "repository/cycles.hpp"

#include "core/graph.hpp"
#include "repository/components.hpp"
#include "repository/node_table.hpp"

#include <optional>
#include <vector>

namespace dq::repository {

namespace {

using graph::NodeId;

constinit Text kFileArcs{
    "SELECT DISTINCT sf.path as source_path, tf.path as target_path FROM edges e "
    "JOIN symbols ss ON e.source_id = ss.id JOIN symbols ts ON e.target_id = ts.id "
    "JOIN files sf ON ss.file_id = sf.id JOIN files tf ON ts.file_id = tf.id WHERE sf.path != tf.path"};
constinit Text kSource{"source"};
constinit Text kTarget{"target"};

constexpr const char* kCycleFieldList[] = {"nodes", "type"};
constinit FieldNames kCycleFields{kCycleFieldList};

graph::Components components_of(const graph::Digraph& g) {
    nb::gil_scoped_release unlocked;
    return graph::strongly_connected_components(g);
}

// The graph of the host's map from a name to the set of names it depends
// on, built from arcs as they come: keys in the order their first arc
// appears, successors in arc order (repeats change nothing), and the names
// that only occur as targets after every key.
class ArcGraph {
public:
    void add(nb::handle from, nb::handle to) {
        const NodeId a = nodes_.id_of(from.ptr());
        const NodeId b = nodes_.id_of(to.ptr());
        if (a >= is_key_.size()) is_key_.resize(a + 1, false);
        if (!is_key_[a]) {
            is_key_[a] = true;
            keys_.push_back(a);
        }
        arcs_.push_back({a, b});
    }

    nb::list cycles(const char* type) {
        // Renumber so that start nodes are tried in key order.
        const std::size_t n = nodes_.size();
        is_key_.resize(n, false);
        std::vector<NodeId> order = keys_;
        for (NodeId v = 0; v < n; ++v) {
            if (!is_key_[v]) order.push_back(v);
        }
        std::vector<NodeId> position(n);
        for (NodeId i = 0; i < n; ++i) position[order[i]] = i;
        for (graph::Arc& arc : arcs_) arc = {position[arc.first], position[arc.second]};
        graph::Components found = components_of(graph::digraph_from_arcs(n, arcs_));
        for (NodeId& v : found.members) v = order[v];

        nb::list out;
        nb::str type_text(type);
        for (nb::handle members : nodes_.lists(found, 2)) {
            nb::object fields[] = {nb::borrow(members), type_text};
            out.append(call_by_name(loaded().circular_dependency_cls, fields, kCycleFields));
        }
        return out;
    }

private:
    NodeTable nodes_;
    std::vector<bool> is_key_;
    std::vector<NodeId> keys_;
    std::vector<graph::Arc> arcs_;
};

// f(item) for each item of a list, a tuple or any other iterable.
template <class F>
void for_each_item(nb::handle items, F f) {
    if (PyList_CheckExact(items.ptr()) || PyTuple_CheckExact(items.ptr())) {
        nb::object fast = nb::borrow(items);  // held: f may run host code
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.ptr()); ++i) {
            nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(fast.ptr(), i));
            f(item.ptr());
        }
        return;
    }
    nb::object iterator = nb::steal(PyObject_GetIter(items.ptr()));
    if (!iterator.is_valid()) throw nb::python_error();
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        nb::object item = nb::steal(next);
        f(item.ptr());
    }
    if (PyErr_Occurred()) throw nb::python_error();
}

nb::object item(nb::handle map, Text& key) {
    PyObject* value = PyObject_GetItem(map.ptr(), key.get());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

}  // namespace

nb::list find_circular_dependencies(const Repository& repo, nb::handle level) {
    const int component = PyObject_RichCompareBool(level.ptr(), nb::str("component").ptr(), Py_EQ);
    if (component < 0) throw nb::python_error();
    return component ? find_component_cycles(repo) : find_file_cycles(repo);
}

nb::list find_component_cycles(const Repository& repo) {
    ArcGraph g;
    for (nb::handle dependency : get_component_dependencies(repo)) {
        g.add(item(dependency, kSource), item(dependency, kTarget));
    }
    return g.cycles("component");
}

nb::list find_file_cycles(const Repository& repo) {
    ArcGraph g;
    nb::object rows = fetchall(repo, kFileArcs);
    for (nb::handle row : rows) g.add(row_item(row, 0), row_item(row, 1));
    return g.cycles("file");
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
    for (const nb::object& successors : successor_sets) {
        // The set's own iteration order, as the host's list copy of it.
        if (PyAnySet_CheckExact(successors.ptr())) {
            // With the hashes the set stored, a successor that is a key
            // object is found without a reference or a read of its own.
            Py_ssize_t pos = 0;
            PyObject* successor;
            Py_hash_t hash;
            while (_PySet_NextEntry(successors.ptr(), &pos, &successor, &hash)) {
                std::optional<NodeId> id = nodes.id_if_held(successor, hash);
                if (!id) {
                    nb::object held = nb::borrow(successor);  // host code may run
                    id = nodes.id_of(held.ptr(), hash);
                }
                g.push_successor(*id);
            }
        } else {
            for_each_item(successors, [&](PyObject* successor) { g.push_successor(nodes.id_of(successor)); });
        }
        g.end_node();
    }
    // Names that occur only as successors have none of their own.
    while (g.size() < nodes.size()) g.end_node();
    return nodes.lists(components_of(g), 1);
}

}  // namespace dq::repository
