// The answers of the understanding-cache tools, whose keys follow the outcome.
#pragma once

#include "host/result_map.hpp"

#include <nanobind/nanobind.h>

namespace dq::plaudet {

namespace nb = nanobind;

// New dicts holding the given objects as they are. Outcome flags are tested
// for truth; "?" marks a key left out when None, "?!" one left out when false.

// stored; then when stored: id?, scope?, target?, message?; else: error?!
nb::dict build_store_understanding_response(nb::handle stored, nb::handle id, nb::handle scope,
                                            nb::handle target, nb::handle message, nb::handle error);

// found, target; then when found: fresh?, scope?, understanding?, cached_at?,
// access_count?, warning?!, related_understanding?!; else: suggestion?!
nb::dict build_recall_understanding_response(nb::handle found, nb::handle target, nb::handle fresh,
                                             nb::handle scope, nb::handle understanding,
                                             nb::handle cached_at, nb::handle access_count,
                                             nb::handle warning, nb::handle related_understanding,
                                             nb::handle suggestion);

// total, by_scope, offset, has_more, truncated, and when has_more is true
// "hint": "Showing <shown> of <total> entries. Use offset/limit to paginate."
// where shown = sum(len(v.get("entries", ())) for v in by_scope.values()).
// Raises the host's error when a value is no mapping or its entries have no length.
nb::dict build_understanding_stats_response(nb::handle total, nb::handle by_scope, nb::handle offset,
                                            nb::handle has_more, nb::handle truncated);

// invalidated, target, scope, error?!
inline constexpr auto build_invalidate_understanding_response =
    &host::map_of<host::Key<"invalidated">, host::Key<"target">, host::Key<"scope">, host::KeyIfTrue<"error">>;

}  // namespace dq::plaudet
