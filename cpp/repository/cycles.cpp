// Cycle reports: graphs of names turned into integer graphs at the edge, components found natively.
#include "repository/cycles.hpp"

#include "core/graph.hpp"
#include "repository/components.hpp"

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

// Node objects numbered in first-seen order, compared as the host's dict
// compares keys.
class NodeTable {
public:
    NodeId id_of(nb::handle node) {
        PyObject* known = PyDict_GetItemWithError(ids_.ptr(), node.ptr());
        if (known) return static_cast<NodeId>(PyLong_AsUnsignedLong(known));
        if (PyErr_Occurred()) throw nb::python_error();
        const NodeId id = static_cast<NodeId>(objects_.size());
        ids_[node] = nb::int_(id);
        objects_.append(node);
        return id;
    }
    std::size_t size() const { return objects_.size(); }

    // [[objects of the members] for each component], only those with at
    // least `min_size` members.
    nb::list lists(const graph::Components& components, std::size_t min_size) const {
        nb::list out;
        for (std::size_t i = 0; i < components.size(); ++i) {
            const auto members = components[i];
            if (members.size() < min_size) continue;
            nb::list names;
            for (NodeId v : members) names.append(objects_[v]);
            out.append(names);
        }
        return out;
    }

private:
    nb::dict ids_;
    nb::list objects_;
};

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
        const NodeId a = nodes_.id_of(from);
        const NodeId b = nodes_.id_of(to);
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
    // A snapshot of the pairs, so that nothing a node's __eq__ does can
    // change what is walked; another mapping is read as dict(graph) reads it.
    nb::object copy = nb::borrow(graph_map);
    if (!PyDict_CheckExact(graph_map.ptr())) {
        copy = nb::dict();
        if (PyDict_Merge(copy.ptr(), graph_map.ptr(), 1) < 0) throw nb::python_error();
    }
    nb::object items = nb::steal(PyDict_Items(copy.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    const Py_ssize_t key_count = PyList_GET_SIZE(items.ptr());

    NodeTable nodes;
    for (Py_ssize_t i = 0; i < key_count; ++i) nodes.id_of(PyTuple_GET_ITEM(PyList_GET_ITEM(items.ptr(), i), 0));
    graph::Digraph g;
    for (Py_ssize_t i = 0; i < key_count; ++i) {
        PyObject* successors = PyTuple_GET_ITEM(PyList_GET_ITEM(items.ptr(), i), 1);
        // The list copy the traversal walks: the set's own iteration order.
        nb::object listed = nb::steal(PySequence_Fast(successors, "graph values must be iterable"));
        if (!listed.is_valid()) throw nb::python_error();
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(listed.ptr());
        PyObject** elements = PySequence_Fast_ITEMS(listed.ptr());
        for (Py_ssize_t k = 0; k < count; ++k) g.push_successor(nodes.id_of(elements[k]));
        g.end_node();
    }
    // Names that occur only as successors have none of their own.
    while (g.size() < nodes.size()) g.end_node();
    return nodes.lists(components_of(g), 1);
}

}  // namespace dq::repository
