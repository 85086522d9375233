// find_duplicates: buckets of equal kind and parameter count, greedy groups, a page of them.
#include "repository/duplicates.hpp"

#include "core/similarity.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "host/round.hpp"
#include "repository/pair_score.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace dq::repository {

namespace {

using host::Key;

constexpr long kMaxSymbols = 10000;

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

// The groups of one bucket, each member compared with the group's first
// member only; `seen` marks FQNs already placed.
void group_bucket(const Repository& repo, std::vector<Entry>& entries, const std::vector<std::size_t>& bucket,
                  const Threshold& threshold, std::vector<char>& seen, std::vector<Group>& groups) {
    for (std::size_t i = 0; i < bucket.size(); ++i) {
        Entry& first = entries[bucket[i]];
        if (seen[first.fqn_index]) continue;
        nb::list members;
        std::vector<double> scores;
        for (std::size_t j = i + 1; j < bucket.size(); ++j) {
            Entry& other = entries[bucket[j]];
            if (seen[other.fqn_index]) continue;
            const double score = pair_score(repo, first.scored, other.scored);
            if (!threshold.reached_by(score)) continue;
            if (scores.empty()) members.append(member_map(first));
            members.append(member_map(other));
            scores.push_back(score);
            seen[other.fqn_index] = 1;
        }
        if (scores.empty()) continue;
        seen[first.fqn_index] = 1;
        // Added in list order, as the host's sum does.
        const double sum = std::accumulate(scores.begin(), scores.end(), 0.0);
        nb::float_ avg = host::py_round(sum / static_cast<double>(scores.size()), 2);
        const std::size_t count = nb::len(members);
        nb::object map = host::map_of<Key<"members">, Key<"avg_similarity">, Key<"member_count">>(
            members, avg, nb::int_(count));
        groups.push_back(Group{std::move(map), PyFloat_AS_DOUBLE(avg.ptr()), count});
    }
}

}  // namespace

nb::dict find_duplicates(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines,
                         nb::handle kinds, nb::handle component, nb::handle source_only, nb::handle limit,
                         nb::handle offset) {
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
    nb::object rows = fetchall(repo, nb::str(sql.c_str(), sql.size()), as_tuple(params));

    const Py_ssize_t row_count = PyObject_Size(rows.ptr());
    if (row_count < 0) throw nb::python_error();
    const bool cut = row_count > kMaxSymbols;
    if (cut) rows = host::slice(rows, nb::handle(), nb::int_(kMaxSymbols));

    if (row_count == 0) {
        return host::map_of<Key<"duplicate_groups">, Key<"total_count">, Key<"truncated">, Key<"has_more">,
                            Key<"offset">>(nb::list(), nb::int_(0), nb::bool_(false), nb::bool_(false), offset);
    }

    // Symbol entries, bucketed by (kind, parameter count) in first-seen order.
    std::vector<Entry> entries;
    std::vector<std::vector<std::size_t>> buckets;
    nb::dict bucket_of, fqn_index;
    nb::str empty("");
    for (nb::handle row : rows) {
        nb::object signature = row_item(row, 4);
        if (signature.is_none()) signature = empty;
        nb::object kind = row_item(row, 2), fqn = row_item(row, 3);
        nb::object key = nb::make_tuple(kind, nb::int_(param_count(signature)));
        std::size_t bucket;
        if (nb::object found = host::dict_get(bucket_of, key); found.is_valid()) {
            bucket = nb::cast<std::size_t>(found);
        } else {
            bucket = buckets.size();
            buckets.emplace_back();
            bucket_of[key] = nb::int_(bucket);
        }
        std::size_t index;
        if (nb::object found = host::dict_get(fqn_index, fqn); found.is_valid()) {
            index = nb::cast<std::size_t>(found);
        } else {
            index = nb::len(fqn_index);
            fqn_index[fqn] = nb::int_(index);
        }
        buckets[bucket].push_back(entries.size());
        entries.push_back(Entry{ScoredSymbol(row_item(row, 0), row_item(row, 1), signature,
                                             line_span(row_item(row, 5), row_item(row, 6))),
                                std::move(kind), std::move(fqn), row_item(row, 7), index});
    }

    const Threshold threshold(similarity_threshold);
    std::vector<char> seen(nb::len(fqn_index), 0);
    std::vector<Group> groups;
    for (const auto& bucket : buckets) {
        if (bucket.size() >= 2) group_bucket(repo, entries, bucket, threshold, seen, groups);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.avg_similarity != b.avg_similarity) return a.avg_similarity > b.avg_similarity;
        return a.member_count > b.member_count;
    });

    nb::list all;
    for (const Group& g : groups) all.append(g.map);
    nb::object total = nb::int_(groups.size());
    nb::object page = host::slice(all, offset, host::add(offset, limit));
    const bool truncated = host::compare(total, host::add(offset, limit), Py_GT);
    const bool has_more = host::compare(host::add(offset, nb::int_(nb::len(page))), total, Py_LT);
    host::ResultMap result;
    result.set<"duplicate_groups">(page)
        .set<"total_count">(total)
        .set<"truncated">(nb::bool_(truncated))
        .set<"has_more">(nb::bool_(has_more))
        .set<"offset">(offset);
    if (cut) {
        result.set<"hint">(nb::str("Analysis limited to 10000 largest symbols. Use component filter or increase "
                                   "min_lines to narrow scope."));
    }
    return result.take();
}

double calculate_duplicate_similarity(const Repository& repo, nb::handle id1, nb::handle id2, nb::handle name1,
                                      nb::handle name2, nb::handle sig1, nb::handle sig2, nb::handle lines1,
                                      nb::handle lines2) {
    ScoredSymbol a(nb::borrow(id1), nb::borrow(name1), nb::borrow(sig1), span_of(lines1));
    ScoredSymbol b(nb::borrow(id2), nb::borrow(name2), nb::borrow(sig2), span_of(lines2));
    return pair_score(repo, a, b);
}

}  // namespace dq::repository
