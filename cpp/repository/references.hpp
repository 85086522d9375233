// References to a symbol: the edges into it with their referring symbols, and their counts by usage type.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The usage type of an edge kind: "call" (call, calls, uses), "import"
// (import, imports), "type_annotation" (type, type_of), "inheritance"
// (extends, implements), compared exactly; "reference" for anything else,
// None and the empty text included.
nb::object edge_kind_to_usage_type(const Repository& repo, nb::handle edge_kind);

// (references, total) for the symbol with this FQN: a Reference per edge
// into it, by file path and start line of the referring symbol, a page of
// them when `limit` is not None; the total counts every edge into the
// symbol. ([], 0) without a statement when no symbol has the FQN.
nb::tuple get_references(const Repository& repo, nb::handle fqn, nb::handle limit, nb::handle offset);

// {usage type: number of edges into the symbol}, keys in the order of the
// first edge kind that gives them; {} when no symbol has the FQN.
nb::dict get_reference_usage_counts(const Repository& repo, nb::handle fqn);

}  // namespace dq::repository
