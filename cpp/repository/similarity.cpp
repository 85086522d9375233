// find_similar and its three measures as methods of the repository.
#include "repository/similarity.hpp"

#include "core/similarity.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "host/round.hpp"
#include "repository/pair_score.hpp"
#include "repository/symbols_store.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace dq::repository {

namespace {

using host::Key;

// The IN list is left open: find_similar closes it with one placeholder per source language and
// caps the result at 500 rows. The `s.id != ?` condition keeps the given symbol out of its own
// candidates.
constexpr const char* kCandidates =
    "SELECT s.id, s.name, s.kind, s.fqn, s.signature, s.start_line, s.end_line, f.path "
    "FROM symbols s JOIN files f ON s.file_id = f.id "
    "WHERE s.kind = ? AND s.id != ? AND f.language IN (";

// Reply for an FQN with no symbol or an id-less one. "similar" is still an empty list, so callers
// can iterate it either way.
nb::dict not_found(nb::handle fqn) {
    nb::object message = host::add(nb::str("Symbol not found: "), host::format(fqn));
    return host::map_of<Key<"error">, Key<"similar">>(message, nb::list());
}

}  // namespace

nb::dict find_similar(const Repository& repo, nb::handle fqn, nb::handle similarity_threshold, nb::handle limit) {
    nb::object symbol = get_symbol_by_fqn(repo, fqn);
    if (symbol.is_none()) return not_found(fqn);
    nb::object id = host::attr<"id">(symbol);
    if (id.is_none()) return not_found(fqn);
    nb::object kind = host::attr<"kind">(symbol);
    ScoredSymbol given(id, host::attr<"name">(symbol), host::attr<"signature">(symbol),
                       line_span(host::attr<"start_line">(symbol), host::attr<"end_line">(symbol)));

    nb::tuple languages = source_languages();
    // Parameters are appended in the order of the placeholders: the kind, then the given id, then
    // each language.
    std::string sql = std::string(kCandidates) + placeholders(languages.size()) + ") LIMIT 500";
    nb::list params;
    params.append(kind);
    params.append(id);
    params.extend(languages);
    nb::object rows = fetchall(repo, nb::str(sql.c_str(), sql.size()), as_tuple(params));

    const Threshold threshold(similarity_threshold);
    std::vector<std::pair<double, nb::object>> similar;  // rounded score, entry
    nb::str empty("");
    for (nb::handle row : rows) {
        // Column positions follow kCandidates: 0 id, 1 name, 3 fqn, 4 signature, 5 and 6 the line
        // span, 7 the file path. A NULL signature is scored as the empty string.
        nb::object signature = row_item(row, 4);
        ScoredSymbol candidate(row_item(row, 0), row_item(row, 1), signature.is_none() ? empty : signature,
                               line_span(row_item(row, 5), row_item(row, 6)));
        const double score = pair_score(repo, given, candidate);
        // The threshold is tested on the unrounded score. A score just below it stays out even
        // when its rounded value would reach it.
        if (!threshold.reached_by(score)) continue;
        nb::float_ rounded = host::py_round(score, 2);
        nb::object entry = host::map_of<Key<"fqn">, Key<"name">, Key<"kind">, Key<"file">, Key<"line">, Key<"score">>(
            row_item(row, 3), candidate.name(), kind, row_item(row, 7), row_item(row, 5), rounded);
        similar.emplace_back(PyFloat_AS_DOUBLE(rounded.ptr()), std::move(entry));
    }
    // A stable sort on the rounded score, best first, so entries that tie after rounding keep the
    // database's row order.
    std::stable_sort(similar.begin(), similar.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    nb::list ranked;
    for (auto& [score, entry] : similar) ranked.append(entry);
    // The ranked list is cut as ranked[:limit].
    return host::map_of<Key<"fqn">, Key<"similar">>(fqn, host::slice(ranked, nb::handle(), limit));
}

double name_similarity(const Repository&, nb::handle name1, nb::handle name2) {
    return similarity::name_similarity(host::utf8(name1), host::utf8(name2));
}

double signature_similarity(const Repository&, nb::handle sig1, nb::handle sig2) {
    return similarity::signature_similarity(host::utf8(sig1), host::utf8(sig2));
}

// Reads each symbol's outgoing edge targets, then compares the two sets with the measure that
// takes EdgeTargets.
double edge_pattern_similarity(const Repository& repo, nb::handle id1, nb::handle id2) {
    const EdgeTargets targets1 = EdgeTargets::read(repo, id1);
    const EdgeTargets targets2 = EdgeTargets::read(repo, id2);
    return edge_pattern_similarity(targets1, targets2);
}

}  // namespace dq::repository
