// Similar symbols: other symbols of the same kind that look structurally alike, each with a score.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// find_similar: {"fqn": fqn, "similar": [...]} with at most 500 candidates
// of the symbol's kind in source files scored, those whose unrounded score
// reaches the threshold listed best first (score rounded to 2 places,
// ties in the database's order) and cut to [:limit]. An FQN without a
// symbol (or with an id-less one) gives {"error": "Symbol not found: <fqn>",
// "similar": []}.
nb::dict find_similar(const Repository& repo, nb::handle fqn, nb::handle similarity_threshold, nb::handle limit);

// _name_similarity: 1.0 for equal names, else the Jaccard index of their
// lowered character sets.
double name_similarity(const Repository& repo, nb::handle name1, nb::handle name2);

// _signature_similarity: equal parameter entries by position over the
// longer list (1.0 for two empty lists, 0.5 for one).
double signature_similarity(const Repository& repo, nb::handle sig1, nb::handle sig2);

// _edge_pattern_similarity: the Jaccard index of the two symbols' edge
// target sets, 0.5 when neither has outgoing edges. Two statements.
double edge_pattern_similarity(const Repository& repo, nb::handle id1, nb::handle id2);

}  // namespace dq::repository
