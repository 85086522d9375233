// Graph algorithms over integer node ids, free of any host object.
//
// A graph is held in compressed adjacency form; its nodes are 0 .. size()-1
// and the successors of a node are tried in the order they were added:
//   Digraph g = digraph_from_arcs(4, {{0, 1}, {1, 2}, {2, 0}, {3, 0}});
//   Components c = strongly_connected_components(g);
//   // c.members == {2, 1, 0, 3}, c.ends == {3, 4}: components [2, 1, 0] and [3]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace dq::graph {

using NodeId = std::uint32_t;
using Arc = std::pair<NodeId, NodeId>;  // (from, to)

// The successors of node v are targets[offsets[v]] .. targets[offsets[v + 1] - 1].
// Built node by node: push_successor() for each successor of the next node,
// then end_node(); a successor may name a node that is added later.
struct Digraph {
    std::vector<std::size_t> offsets{0};
    std::vector<NodeId> targets;

    std::size_t size() const { return offsets.size() - 1; }
    void push_successor(NodeId to) { targets.push_back(to); }
    void end_node() { offsets.push_back(targets.size()); }
};

// The graph of `node_count` nodes with these arcs; each node's successors
// keep the order in which its arcs appear in `arcs`.
// Throws std::out_of_range when an arc names a node >= node_count.
Digraph digraph_from_arcs(std::size_t node_count, std::span<const Arc> arcs);

// Keeps the first of each successor that a node names more than once; the
// others keep their order. Components and their orders stay the same: a
// repeated successor never starts a visit and lowers no low-link.
void drop_repeated_successors(Digraph& graph);

// Strongly connected components, back to back: component i is
// members[ends[i - 1]] .. members[ends[i] - 1] (from 0 for the first).
struct Components {
    std::vector<NodeId> members;
    std::vector<std::size_t> ends;

    std::size_t size() const { return ends.size(); }
    std::span<const NodeId> operator[](std::size_t i) const {
        const std::size_t begin = i ? ends[i - 1] : 0;
        return {members.data() + begin, ends[i] - begin};
    }
};

// Tarjan's algorithm with an explicit stack of frames (no recursion, so a
// chain of millions of nodes needs no thread stack), in time and memory
// linear in nodes plus arcs. Every node is in exactly one component, single
// nodes included. Start nodes are tried in id order, successors in their
// stored order. Components come in the order they complete (each after
// every component reachable from it); members in the order they leave the
// node stack (the component's first-visited node last).
// Throws std::out_of_range when a successor names a node >= size(), and
// std::length_error when the graph has 2^32 - 1 nodes or more.
Components strongly_connected_components(const Digraph& graph);

}  // namespace dq::graph
