// Strongly connected components with an explicit stack, and arc lists in compressed form.
#include "core/graph.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace dq::graph {

namespace {

constexpr NodeId kUnvisited = std::numeric_limits<NodeId>::max();

void check_node(std::size_t node, std::size_t node_count) {
    if (node >= node_count) throw std::out_of_range("graph arc names a node that does not exist");
}

}  // namespace

Digraph digraph_from_arcs(std::size_t node_count, std::span<const Arc> arcs) {
    Digraph g;
    g.offsets.assign(node_count + 1, 0);
    for (const Arc& arc : arcs) {
        check_node(arc.first, node_count);
        check_node(arc.second, node_count);
        ++g.offsets[arc.first + 1];
    }
    for (std::size_t v = 0; v < node_count; ++v) g.offsets[v + 1] += g.offsets[v];
    // A counting sort by source; stable, so each node keeps its arcs' order.
    std::vector<std::size_t> next(g.offsets.begin(), g.offsets.end() - 1);
    g.targets.resize(arcs.size());
    for (const Arc& arc : arcs) g.targets[next[arc.first]++] = arc.second;
    return g;
}

void drop_repeated_successors(Digraph& graph) {
    const std::size_t n = graph.size();
    if (n >= kUnvisited) throw std::length_error("graph has too many nodes");
    // last_source[w] is the latest node that kept w as a successor.
    std::vector<NodeId> last_source(n, kUnvisited);
    std::size_t kept = 0;
    std::size_t begin = graph.offsets[0];
    for (std::size_t v = 0; v < n; ++v) {
        const std::size_t end = graph.offsets[v + 1];
        for (std::size_t k = begin; k < end; ++k) {
            const NodeId w = graph.targets[k];
            check_node(w, n);
            if (last_source[w] == v) continue;
            last_source[w] = static_cast<NodeId>(v);
            graph.targets[kept++] = w;
        }
        graph.offsets[v + 1] = kept;
        begin = end;
    }
    graph.targets.resize(kept);
}

Components strongly_connected_components(const Digraph& graph) {
    const std::size_t n = graph.size();
    if (n >= kUnvisited) throw std::length_error("graph has too many nodes");
    for (NodeId to : graph.targets) check_node(to, n);

    // A frame stands in for one level of recursion: the node and the
    // position of its next successor to try.
    struct Frame {
        NodeId node;
        std::size_t next;
    };
    std::vector<NodeId> index(n, kUnvisited);
    std::vector<NodeId> lowlink(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<NodeId> stack;
    std::vector<Frame> frames;
    NodeId counter = 0;
    Components out;
    out.members.reserve(n);

    auto enter = [&](NodeId v) {
        index[v] = lowlink[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
        frames.push_back({v, graph.offsets[v]});
    };

    for (NodeId start = 0; start < n; ++start) {
        if (index[start] != kUnvisited) continue;
        enter(start);
        while (!frames.empty()) {
            const NodeId v = frames.back().node;
            const std::size_t end = graph.offsets[v + 1];
            bool descended = false;
            for (std::size_t& next = frames.back().next; next < end;) {
                const NodeId w = graph.targets[next++];
                if (index[w] == kUnvisited) {
                    enter(w);  // invalidates `next`; the loop is left at once
                    descended = true;
                    break;
                }
                // A successor off the stack lies in a completed component.
                if (on_stack[w]) lowlink[v] = std::min(lowlink[v], index[w]);
            }
            if (descended) continue;

            if (lowlink[v] == index[v]) {
                NodeId w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    out.members.push_back(w);
                } while (w != v);
                out.ends.push_back(out.members.size());
            }
            frames.pop_back();
            if (!frames.empty()) {
                const NodeId parent = frames.back().node;
                lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
            }
        }
    }
    return out;
}

}  // namespace dq::graph
