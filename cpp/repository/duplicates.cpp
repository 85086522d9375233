// find_duplicates: buckets of equal kind and parameter count, greedy groups, a page of them.
#include "repository/duplicates.hpp"

#include "core/similarity.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "host/round.hpp"
#include "repository/list_page.hpp"
#include "repository/node_table.hpp"
#include "repository/pair_score.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dq::repository {

namespace {

using host::Key;

constexpr std::size_t kMaxSymbols = 10000;

struct Entry {
    ScoredSymbol scored;
    nb::object kind, fqn, path;
    std::size_t fqn_index;  // the same for every entry with an equal FQN
};

struct Group {
    nb::object map;
    double avg_similarity;  // the rounded value, the sort key
    std::size_t member_count;
};

// get_param_count: 0 for a null or empty signature.
std::size_t param_count(nb::handle signature) {
    if (!host::truthy(signature)) return 0;
    return similarity::param_count(host::utf8(signature));
}

std::string query_text(std::size_t languages, bool component, bool source_only) {
    std::string sql =
        "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
        "FROM symbols s JOIN files f ON s.file_id = f.id ";
    if (component) sql += "JOIN components c ON f.component_id = c.id ";
    sql += std::string("WHERE s.kind IN (") + kListTexts + ") AND f.language IN (" + placeholders(languages) + ") ";
    if (component) sql += "AND c.name = ? ";
    sql += "AND s.end_line - s.start_line >= ? ";
    if (source_only) sql += "AND LOWER(f.path) NOT LIKE '%test%' ";
    sql += "ORDER BY (s.end_line - s.start_line) DESC LIMIT ?";
    return sql;
}

nb::dict member_map(const Entry& e) {
    return host::map_of<Key<"fqn">, Key<"name">, Key<"kind">, Key<"file">, Key<"lines">>(
        e.fqn, e.scored.name(), e.kind, e.path, e.scored.span().value);
}

// One pass over a bucket: `first` heads a group that each symbol offered
// joins when its score reaches the threshold. Symbols are offered in bucket
// order; one whose FQN is already placed is passed over.
class Pass {
public:
    Pass(const Repository& repo, Entry& first, const Threshold& threshold, std::vector<char>& seen)
        : repo_(repo), first_(first), threshold_(threshold), seen_(seen) {}

    void offer(Entry& other) {
        if (seen_[other.fqn_index]) return;
        const double score = pair_score(repo_, first_.scored, other.scored);
        if (!threshold_.reached_by(score)) return;
        if (scores_.empty()) members_.append(member_map(first_));
        members_.append(member_map(other));
        scores_.push_back(score);
        seen_[other.fqn_index] = 1;
    }

    // The group, when anyone joined.
    void close(std::vector<Group>& groups) {
        if (scores_.empty()) return;
        seen_[first_.fqn_index] = 1;
        // Added in list order, as the host's sum does.
        const double sum = std::accumulate(scores_.begin(), scores_.end(), 0.0);
        nb::float_ avg = host::py_round(sum / static_cast<double>(scores_.size()), 2);
        const std::size_t count = nb::len(members_);
        nb::object map = host::map_of<Key<"members">, Key<"avg_similarity">, Key<"member_count">>(
            members_, avg, nb::int_(count));
        groups.push_back(Group{std::move(map), PyFloat_AS_DOUBLE(avg.ptr()), count});
    }

private:
    const Repository& repo_;
    Entry& first_;
    const Threshold& threshold_;
    std::vector<char>& seen_;
    nb::list members_;
    std::vector<double> scores_;
};

// The symbols of a bucket still free after its first pass, which scored each
// of them (so their edge targets are read), indexed so that a later pass
// offers only the symbols whose score ceiling with its first member reaches
// the threshold. Those that share an edge target with the first member are
// found through the holders of each target, which also count the targets
// shared. The edge term of the others is fixed (0, or 0.5 when neither has
// targets), so they are looked at only in the cells, by size of lowered name
// and by having targets or not, whose ceiling reaches the threshold. Each
// symbol found is then judged by the ceiling of its own pair. Skipped pairs
// are only pairs that would score below the threshold, so the groups are
// those of scoring every pair.
class PairIndex {
public:
    // nullopt when a free symbol's span or target ids need the host to be
    // compared; the bucket's pairs are then all scored.
    static std::optional<PairIndex> build(std::vector<Entry>& entries, const std::vector<std::size_t>& bucket,
                                          std::size_t first_pass, const std::vector<char>& seen) {
        PairIndex index(seen);
        index.profiles_.resize(bucket.size());
        index.fqn_of_.resize(bucket.size());
        index.cell_of_.resize(bucket.size());
        std::unordered_map<std::size_t, std::size_t> cell_pair_of_size;  // name size: cells 2n, 2n + 1
        for (std::size_t k = first_pass + 1; k < bucket.size(); ++k) {
            Entry& entry = entries[bucket[k]];
            if (seen[entry.fqn_index]) continue;
            index.profiles_[k] = ScoreProfile::of(entry.scored);
            if (!index.profiles_[k]) return std::nullopt;
            const ScoreProfile& profile = *index.profiles_[k];
            const auto [pair, added] = cell_pair_of_size.try_emplace(profile.name->size(), index.cells_.size() / 2);
            if (added) {
                index.cells_.push_back(Cell{profile.name->size(), true, {}});
                index.cells_.push_back(Cell{profile.name->size(), false, {}});
            }
            const std::size_t cell = 2 * pair->second + (profile.targets->empty() ? 1 : 0);
            const auto position = static_cast<std::uint32_t>(k);
            index.fqn_of_[k] = entry.fqn_index;
            index.cell_of_[k] = cell;
            index.cells_[cell].positions.push_back(position);
            index.free_.push_back(position);
            for (const std::int64_t target : *profile.targets) index.holders_[target].push_back(position);
        }
        index.open_.resize(index.cells_.size());
        return index;
    }

    // Calls offer(k) for the bucket positions k after `i`, in order, whose
    // pair with the free symbol at `i` may reach `threshold`; offer may
    // place symbols, which are then passed over.
    template <class Offer>
    void visit(std::size_t i, double threshold, Offer&& offer) {
        const ScoreProfile& first = *profiles_[i];
        const auto later = [i](const std::vector<std::uint32_t>& positions) {
            return std::upper_bound(positions.begin(), positions.end(), i);
        };
        // Each later holder of a target, once per target held in common.
        sharing_.clear();
        for (const std::int64_t target : *first.targets) {
            const std::vector<std::uint32_t>& holders = holders_.find(target)->second;
            sharing_.insert(sharing_.end(), later(holders), holders.end());
        }
        std::sort(sharing_.begin(), sharing_.end());

        // The cells where a symbol that shares no target may reach the threshold.
        std::size_t in_open_cells = 0;
        for (std::size_t c = 0; c < cells_.size(); ++c) {
            const Cell& cell = cells_[c];
            const double edges = cell.with_targets || !first.targets->empty() ? 0.0 : 0.5;
            open_[c] = score_ceiling(first, cell.name_size, edges) >= threshold;
            if (open_[c]) in_open_cells += cell.positions.end() - later(cell.positions);
        }
        // Their later symbols in bucket order: gathered and sorted when few,
        // else picked out of all the later free symbols.
        unshared_.clear();
        const auto later_free = later(free_);
        if (in_open_cells * 8 < static_cast<std::size_t>(free_.end() - later_free)) {
            for (std::size_t c = 0; c < cells_.size(); ++c) {
                if (open_[c]) unshared_.insert(unshared_.end(), later(cells_[c].positions), cells_[c].positions.cend());
            }
            std::sort(unshared_.begin(), unshared_.end());
        } else if (in_open_cells != 0) {
            for (auto it = later_free; it != free_.end(); ++it) {
                if (open_[cell_of_[*it]]) unshared_.push_back(*it);
            }
        }

        // Both lists merged; a symbol in both is judged once, with the
        // targets it shares.
        auto shared = sharing_.begin();
        auto unshared = unshared_.begin();
        while (shared != sharing_.end() || unshared != unshared_.end()) {
            std::uint32_t k = shared != sharing_.end() ? *shared : *unshared;
            if (unshared != unshared_.end() && *unshared < k) k = *unshared;
            std::size_t common = 0;
            for (; shared != sharing_.end() && *shared == k; ++shared) ++common;
            if (unshared != unshared_.end() && *unshared == k) ++unshared;
            if (!(*seen_)[fqn_of_[k]] && score_ceiling(first, *profiles_[k], common) >= threshold) offer(k);
        }
    }

private:
    // The free symbols of one size of lowered name, with targets or without.
    struct Cell {
        std::size_t name_size;
        bool with_targets;
        std::vector<std::uint32_t> positions;  // ascending
    };

    explicit PairIndex(const std::vector<char>& seen) : seen_(&seen) {}

    const std::vector<char>* seen_;
    std::vector<std::optional<ScoreProfile>> profiles_;  // by bucket position, set for the free symbols
    std::vector<std::size_t> fqn_of_, cell_of_;          // by bucket position
    std::vector<std::uint32_t> free_;                    // bucket positions, ascending
    std::vector<Cell> cells_;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> holders_;  // target id: positions, ascending
    // One visit's working lists.
    std::vector<char> open_;
    std::vector<std::uint32_t> sharing_, unshared_;
};

// The groups of one bucket, each member compared with the group's first
// member only; `seen` marks FQNs already placed. The first pass scores every
// free symbol, and so reads the edge targets of each in the host's order;
// with `prune`, later passes score only the pairs that PairIndex offers.
void group_bucket(const Repository& repo, std::vector<Entry>& entries, const std::vector<std::size_t>& bucket,
                  const Threshold& threshold, bool prune, std::vector<char>& seen, std::vector<Group>& groups) {
    std::size_t i = 0;
    while (i < bucket.size() && seen[entries[bucket[i]].fqn_index]) ++i;
    if (i == bucket.size()) return;
    const std::size_t first_pass = i;
    std::optional<PairIndex> index;
    for (; i < bucket.size(); ++i) {
        Entry& first = entries[bucket[i]];
        if (seen[first.fqn_index]) continue;
        Pass pass(repo, first, threshold, seen);
        if (index) {
            index->visit(i, *threshold.exact(), [&](std::size_t k) { pass.offer(entries[bucket[k]]); });
        } else {
            for (std::size_t j = i + 1; j < bucket.size(); ++j) pass.offer(entries[bucket[j]]);
        }
        pass.close(groups);
        if (i == first_pass && prune && threshold.exact()) index = PairIndex::build(entries, bucket, i, seen);
    }
}

// The symbols to compare, largest first: one row more than kMaxSymbols is
// read, so that a cut shows.
nb::object candidate_rows(const Repository& repo, nb::handle min_lines, nb::handle kinds, nb::handle component,
                          nb::handle source_only) {
    nb::tuple kind_list = kinds.is_none() ? nb::make_tuple("function", "method") : as_tuple(kinds);
    nb::tuple languages = source_languages();
    const bool by_component = host::truthy(component);
    const std::string sql = query_text(languages.size(), by_component, host::truthy(source_only));
    nb::list params;
    params.append(json_list(kind_list));
    params.extend(languages);
    if (by_component) params.append(component);
    params.append(min_lines);
    params.append(nb::int_(kMaxSymbols + 1));
    return fetchall(repo, sql_text(sql), as_tuple(params));
}

// The symbol entries, and the buckets of entries of equal kind and parameter
// count in first-seen order.
struct Buckets {
    std::vector<Entry> entries;
    std::vector<std::vector<std::size_t>> members;  // positions in `entries`
    std::size_t fqn_count = 0;                      // distinct FQNs
};

// Kinds and FQNs are told apart as keys of the host's dicts would be (an
// equal object of another identity is the same key), natively: a kind's
// number and the parameter count make the bucket key.
Buckets bucket_rows(nb::handle rows) {
    Buckets b;
    NodeTable kinds, fqns;
    std::map<std::pair<graph::NodeId, std::size_t>, std::size_t> bucket_of;
    nb::str empty("");
    for (nb::handle row : rows) {
        nb::object signature = row_item(row, 4);
        if (signature.is_none()) signature = empty;
        nb::object kind = row_item(row, 2), fqn = row_item(row, 3);
        const std::size_t params = param_count(signature);
        const auto [at, added] = bucket_of.try_emplace({kinds.id_of(kind.ptr()), params}, b.members.size());
        if (added) b.members.emplace_back();
        const std::size_t index = fqns.id_of(fqn.ptr());
        b.members[at->second].push_back(b.entries.size());
        b.entries.push_back(Entry{
            ScoredSymbol(row_item(row, 0), row_item(row, 1), signature, line_span(row_item(row, 5), row_item(row, 6))),
            std::move(kind), std::move(fqn), row_item(row, 7), index});
    }
    b.fqn_count = fqns.size();
    return b;
}

// The groups of every bucket of two or more, the highest rounded average
// similarity first, then the most members, then in the order found.
std::vector<Group> most_similar_first(const Repository& repo, Buckets& b, const Threshold& threshold, bool prune) {
    std::vector<char> seen(b.fqn_count, 0);
    std::vector<Group> groups;
    for (const auto& bucket : b.members) {
        if (bucket.size() >= 2) group_bucket(repo, b.entries, bucket, threshold, prune, seen, groups);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) {
        if (x.avg_similarity != y.avg_similarity) return x.avg_similarity > y.avg_similarity;
        return x.member_count > y.member_count;
    });
    return groups;
}

nb::dict duplicates(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines, nb::handle kinds,
                    nb::handle component, nb::handle source_only, nb::handle limit, nb::handle offset, bool prune) {
    nb::object rows = candidate_rows(repo, min_lines, kinds, component, source_only);
    const std::size_t row_count = nb::len(rows);
    const bool cut = row_count > kMaxSymbols;
    if (cut) rows = host::slice(rows, nb::handle(), nb::int_(kMaxSymbols));
    if (row_count == 0) {
        return host::map_of<Key<"duplicate_groups">, Key<"total_count">, Key<"truncated">, Key<"has_more">,
                            Key<"offset">>(nb::list(), nb::int_(0), nb::bool_(false), nb::bool_(false), offset);
    }

    Buckets buckets = bucket_rows(rows);
    const Threshold threshold(similarity_threshold);
    nb::list all;
    for (const Group& g : most_similar_first(repo, buckets, threshold, prune)) all.append(g.map);

    ListPage page = list_page(all, offset, limit);
    host::ResultMap result;
    result.set<"duplicate_groups">(page.items)
        .set<"total_count">(nb::int_(page.total))
        .set<"truncated">(nb::bool_(page.truncated))
        .set<"has_more">(nb::bool_(host::more_after(offset, nb::int_(page.count), nb::int_(page.total))))
        .set<"offset">(offset);
    if (cut) {
        result.set<"hint">(nb::str("Analysis limited to 10000 largest symbols. Use component filter or increase "
                                   "min_lines to narrow scope."));
    }
    return result.take();
}

}  // namespace

nb::dict find_duplicates(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines,
                         nb::handle kinds, nb::handle component, nb::handle source_only, nb::handle limit,
                         nb::handle offset) {
    return duplicates(repo, similarity_threshold, min_lines, kinds, component, source_only, limit, offset, true);
}

nb::dict find_duplicates_all_pairs(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines,
                                   nb::handle kinds, nb::handle component, nb::handle source_only, nb::handle limit,
                                   nb::handle offset) {
    return duplicates(repo, similarity_threshold, min_lines, kinds, component, source_only, limit, offset, false);
}

double calculate_duplicate_similarity(const Repository& repo, nb::handle id1, nb::handle id2, nb::handle name1,
                                      nb::handle name2, nb::handle sig1, nb::handle sig2, nb::handle lines1,
                                      nb::handle lines2) {
    ScoredSymbol a(nb::borrow(id1), nb::borrow(name1), nb::borrow(sig1), span_of(lines1));
    ScoredSymbol b(nb::borrow(id2), nb::borrow(name2), nb::borrow(sig2), span_of(lines2));
    return pair_score(repo, a, b);
}

}  // namespace dq::repository
