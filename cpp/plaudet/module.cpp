// Module `plaudet`: the shapes of the MCP tools' answers.
#include "plaudet/pagination.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;

NB_MODULE(plaudet, m) {
    using namespace dq::plaudet;
    m.doc() = "Response builders for MCP tool results.";

    // Paginated responses and hints
    m.def("add_pagination_hint", &add_pagination_hint, "response"_a, "items_count"_a.none(),
          "Add a paging hint to a result map whose has_more is true; returns the same map.");
    m.def("build_paginated_response", &build_paginated_response, "items"_a.none(), "total_count"_a.none(),
          "offset"_a.none(), nb::kw_only(), "items_key"_a.none() = "items",
          "Wrap one page of items with its paging keys and hint.");
    m.def("build_empty_paginated_response", &build_empty_paginated_response, "items_key"_a.none() = "items",
          "A paginated response with no items.");
    m.def("build_error_response", &build_error_response, "error"_a.none(), "kwargs"_a,
          "A result map whose first key is error, followed by the named fields.");
}
