// Database ids (any 64-bit integers) to graph node ids.
//
//   IdMap files;
//   files.set(42, 0);
//   files.find(42) == 0;  files.find(7) == std::nullopt
// Ids that come mostly in a dense ascending run (rowids read in id order)
// take four bytes each in an array; the others go to a hash table.
#pragma once

#include "core/graph.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dq::graph {

class IdMap {
public:
    // Maps `key` to `node`, replacing what it mapped to before. Throws
    // std::length_error for node 2^32 - 1, which marks a hole.
    void set(std::int64_t key, NodeId node);

    // What `key` maps to, or nullopt.
    std::optional<NodeId> find(std::int64_t key) const;

    // Asks the processor for the memory that find(key) reads first, so that
    // a batch of lookups at random ids need not wait on each in turn.
    void prefetch(std::int64_t key) const;

    std::size_t size() const { return run_count_ + spread_count_; }

private:
    struct Slot {
        std::int64_t key = 0;
        NodeId node = 0;
        bool used = false;
    };
    bool in_run(std::int64_t key) const;
    std::size_t first_slot(std::int64_t key) const;
    void set_spread(std::int64_t key, NodeId node);
    std::optional<NodeId> find_spread(std::int64_t key) const;

    std::int64_t run_start_ = 0;     // the run covers run_start_ .. run_start_ + run_.size() - 1
    std::vector<NodeId> run_;        // node by key - run_start_, or a hole
    std::size_t run_count_ = 0;      // keys in the run
    std::vector<Slot> spread_;       // open addressing, at most half full
    int shift_ = 64;                 // 64 - log2(spread_.size())
    std::size_t spread_count_ = 0;
};

}  // namespace dq::graph
