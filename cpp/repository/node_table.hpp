// Host objects as the nodes of a native graph: numbered at the edge, mapped back at the end.
//
//   NodeTable nodes;
//   NodeId a = nodes.id_of(key);          // 0, 1, 2, ... in first-seen order
//   ... run a graph algorithm on ids ...
//   nb::list out = nodes.lists(components, 2);
// Two objects are one node when the host's dict would take them as one key:
// the same object, or equal hashes and ==. The table probes its own slots by
// the hash, so a lookup allocates nothing; two exact str are compared by
// their contents, anything else through the host's ==. The table holds one
// object per node, the first met.
#pragma once

#include "core/graph.hpp"
#include "repository/repository.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dq::repository {

class NodeTable {
public:
    NodeTable() = default;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable();

    // The node's id, a new one for a node not met before. The caller holds
    // `node` across the call: its __hash__ and __eq__, and those of the
    // nodes it is compared with, may run host code. Raises what they raise
    // (TypeError for an unhashable object).
    graph::NodeId id_of(PyObject* node);

    // The node's id, a new one for a node not met before, when telling it
    // from the nodes held takes no host code (the same object, or exact str
    // told apart by their contents), given the hash the host has for it;
    // nullopt where the host's == would have to decide. Runs no host code,
    // so `node` may be borrowed from a container that nothing changes
    // meanwhile; an object that is the node held is found without a read of
    // its own, the common case of a successor that is a key.
    std::optional<graph::NodeId> id_without_host_code(PyObject* node, Py_hash_t hash);

    // A new id for an object known to differ from every node so far, as the
    // keys of one dict differ from each other; nothing is compared.
    graph::NodeId add_distinct(PyObject* node, Py_hash_t hash);

    std::size_t size() const { return objects_.size(); }

    // A list of the node objects of each component that has at least
    // `min_size` members, members in component order.
    nb::list lists(const graph::Components& components, std::size_t min_size) const;

private:
    struct Slot {
        graph::NodeId id = 0;
        std::uint32_t tag = 0;       // the low half of the hash: most misses stop here
        PyObject* object = nullptr;  // objects_[id]; null for a free slot
    };
    std::size_t first_slot(Py_hash_t hash) const;
    // The node's id, or nullopt when it would take the host's == and
    // `may_run_host_code` is false.
    std::optional<graph::NodeId> find_or_add(PyObject* node, Py_hash_t hash, bool may_run_host_code);
    graph::NodeId add_at(std::size_t slot, PyObject* node, Py_hash_t hash);
    void grow();

    std::vector<Slot> slots_;          // open addressing, at most half full
    int shift_ = 64;                   // 64 - log2(slots_.size())
    std::vector<PyObject*> objects_;   // by id; held
    std::vector<Py_hash_t> hashes_;    // by id
};

}  // namespace dq::repository
