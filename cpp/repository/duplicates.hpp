// Duplicate code: groups of large functions and methods that look alike, most similar first.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// find_duplicates: reads at most 10000 symbols of `kinds` (default
// function and method) spanning `min_lines` or more, largest first;
// compares symbols of equal kind and parameter count, grouping greedily
// around each group's first member; returns {"duplicate_groups": page,
// "total_count", "truncated", "has_more", "offset"} plus a "hint" when the
// symbols were cut. Groups hold "members" (fqn, name, kind, file, lines),
// "avg_similarity" (rounded to 2 places) and "member_count".
// Pairs whose score cannot reach the threshold are passed over unscored;
// the answer, and the statements run, are those of scoring every pair.
nb::dict find_duplicates(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines,
                         nb::handle kinds, nb::handle component, nb::handle source_only, nb::handle limit,
                         nb::handle offset);

// find_duplicates scoring every pair of a bucket, as the rule states it,
// where find_duplicates skips the pairs whose score ceiling misses the
// threshold: the same answer, for tests and benchmarks to compare
// (_find_duplicates_all_pairs).
nb::dict find_duplicates_all_pairs(const Repository& repo, nb::handle similarity_threshold, nb::handle min_lines,
                                   nb::handle kinds, nb::handle component, nb::handle source_only, nb::handle limit,
                                   nb::handle offset);

// _calculate_duplicate_similarity: the similarity score of two symbols
// given by id, name, signature and line span, unrounded.
double calculate_duplicate_similarity(const Repository& repo, nb::handle id1, nb::handle id2, nb::handle name1,
                                      nb::handle name2, nb::handle sig1, nb::handle sig2, nb::handle lines1,
                                      nb::handle lines2);

}  // namespace dq::repository
