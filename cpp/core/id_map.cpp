// A dense run of ids in an array, the rest in open addressing with Fibonacci hashing.
#include "core/id_map.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

namespace dq::graph {

namespace {

constexpr NodeId kHole = std::numeric_limits<NodeId>::max();

}  // namespace

bool IdMap::in_run(std::int64_t key) const {
    // Unsigned, so that a key below the start wraps to a large offset.
    return static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(run_start_) < run_.size();
}

std::size_t IdMap::first_slot(std::int64_t key) const {
    // Ids are mostly consecutive; the high bits of the product spread them.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
}

void IdMap::set(std::int64_t key, NodeId node) {
    if (node == kHole) throw std::length_error("too many graph nodes");
    // A key stays where it was first put: a run that grew over a key of the
    // hash table leaves a hole there.
    if (spread_count_ && find_spread(key)) {
        set_spread(key, node);
        return;
    }
    if (run_.empty() && spread_count_ == 0) run_start_ = key;
    if (!in_run(key) && key >= run_start_) {
        // Extend the run while at least half of it stays filled.
        const std::uint64_t length = static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(run_start_) + 1;
        if (length <= 2 * (run_count_ + 1) + 64) run_.resize(length, kHole);
    }
    if (in_run(key)) {
        NodeId& at = run_[static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(run_start_)];
        if (at == kHole) ++run_count_;
        at = node;
        return;
    }
    set_spread(key, node);
}

void IdMap::set_spread(std::int64_t key, NodeId node) {
    if (2 * (spread_count_ + 1) > spread_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * spread_.size()));
        old.swap(spread_);
        shift_ = 64 - std::countr_zero(spread_.size());
        const std::size_t mask = spread_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            std::size_t i = first_slot(slot.key);
            while (spread_[i].used) i = (i + 1) & mask;
            spread_[i] = slot;
        }
    }
    const std::size_t mask = spread_.size() - 1;
    std::size_t i = first_slot(key);
    while (spread_[i].used && spread_[i].key != key) i = (i + 1) & mask;
    if (!spread_[i].used) ++spread_count_;
    spread_[i] = {key, node, true};
}

std::optional<NodeId> IdMap::find(std::int64_t key) const {
    if (in_run(key)) {
        const NodeId node = run_[static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(run_start_)];
        if (node != kHole) return node;
    }
    return find_spread(key);
}

void IdMap::prefetch(std::int64_t key) const {
    if (in_run(key)) {
        __builtin_prefetch(&run_[static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(run_start_)]);
    } else if (spread_count_) {
        __builtin_prefetch(&spread_[first_slot(key)]);
    }
}

std::optional<NodeId> IdMap::find_spread(std::int64_t key) const {
    if (spread_count_ == 0) return std::nullopt;
    const std::size_t mask = spread_.size() - 1;
    for (std::size_t i = first_slot(key); spread_[i].used; i = (i + 1) & mask) {
        if (spread_[i].key == key) return spread_[i].node;
    }
    return std::nullopt;
}

}  // namespace dq::graph
