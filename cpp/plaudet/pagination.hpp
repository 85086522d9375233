// Paging fields and the paging hint of list-shaped tool answers.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::plaudet {

namespace nb = nanobind;

// Sets response["hint"] to "Showing <range> of <total>. Use offset/limit to
// paginate." when response.get("has_more", False) is true; returns the same
// object. Python arithmetic and formatting, so non-numbers raise TypeError
// and the map is then left as it was.
nb::object add_pagination_hint(nb::object response, nb::object items_count);

// {items_key: items, "total_count", "truncated", "has_more", "offset"} with
// has_more = offset + len(items) < total_count, passed through the hint.
nb::object build_paginated_response(nb::object items, nb::object total_count, nb::object offset,
                                    nb::object items_key);

// The same shape with a new empty list, zero counts and no hint.
nb::dict build_empty_paginated_response(nb::object items_key);

// {"error": error, **fields} in the order the fields were given.
nb::dict build_error_response(nb::object error, nb::kwargs fields);

}  // namespace dq::plaudet
