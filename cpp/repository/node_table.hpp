// Host objects as the nodes of a native graph: numbered at the edge, mapped back at the end.
//
//   NodeTable nodes;
//   NodeId a = nodes.id_of(key);          // 0, 1, 2, ... in first-seen order
//   ... run a graph algorithm on ids ...
//   nb::list out = nodes.lists(components, 2);
// Two objects are one node when the host's dict would take them as one key
// (equal hash and ==). Every object met is held until the table goes, so an
// id is never confused with a later object at a freed address.
#pragma once

#include "core/graph.hpp"
#include "repository/repository.hpp"

#include <cstddef>
#include <vector>

namespace dq::repository {

class NodeTable {
public:
    NodeTable() = default;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable();

    // The node's id, a new one for a node not met before. Raises what the
    // object's __hash__ or __eq__ raise (TypeError for an unhashable one).
    graph::NodeId id_of(PyObject* node);

    std::size_t size() const { return objects_.size(); }

    // A list of the node objects of each component that has at least
    // `min_size` members, members in component order. A node is the object
    // by which it was first met.
    nb::list lists(const graph::Components& components, std::size_t min_size) const;

private:
    struct Slot {
        PyObject* object = nullptr;  // held
        graph::NodeId id = 0;
    };
    void remember(PyObject* object, graph::NodeId id);

    nb::dict ids_;                    // node -> id under the host's equality
    std::vector<PyObject*> objects_;  // by id; borrowed from `seen_`
    std::vector<Slot> seen_;          // open addressing by address: most lookups stop here
    std::size_t seen_count_ = 0;
};

}  // namespace dq::repository
