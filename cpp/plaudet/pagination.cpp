// The paging wrapper and its hint; values pass through as the caller gave them.
#include "plaudet/pagination.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"

namespace dq::plaudet {

nb::object add_pagination_hint(nb::object response, nb::object items_count) {
    // The map is read through its own get method, so any object with a dict-style get works here.
    nb::object get = host::attr<"get">(response);
    // When has_more is missing or false, the map comes back untouched.
    if (!host::truthy(get("has_more", false))) return response;
    nb::object total = get("total_count", 0);
    nb::object offset = get("offset", 0);
    // A positive offset gives a range, otherwise a bare count. For example, offset 20 with 10
    // items gives "21-30", while offset 0 with 10 items gives "10".
    nb::str shown = host::compare(offset, nb::int_(0), Py_GT)
        ? nb::str("{}-{}").format(host::add(offset, nb::int_(1)), host::add(offset, items_count))
        : host::format(items_count);
    nb::str hint = nb::str("Showing {} of {}. Use offset/limit to paginate.").format(shown, total);
    response["hint"] = hint;
    return response;
}

nb::object build_paginated_response(nb::object items, nb::object total_count, nb::object offset,
                                    nb::object items_key) {
    // Computed once and used both for has_more and for the hint.
    nb::object count = nb::int_(nb::len(items));
    // For example, offset 90 with 5 items and total 95 gives 95 < 95, which is false, so no hint
    // is added.
    nb::object has_more = nb::bool_(host::more_after(offset, count, total_count));
    nb::dict response;
    response[items_key] = items;
    response["total_count"] = total_count;
    // truncated and has_more always hold the same value.
    response["truncated"] = has_more;
    response["has_more"] = has_more;
    response["offset"] = offset;
    return add_pagination_hint(response, count);
}

nb::dict build_empty_paginated_response(nb::object items_key) {
    nb::dict response;
    response[items_key] = nb::list();
    response["total_count"] = 0;
    response["truncated"] = false;
    response["has_more"] = false;
    response["offset"] = 0;
    return response;
}

nb::dict build_error_response(nb::object error, nb::kwargs fields) {
    nb::dict response;
    response["error"] = error;
    for (auto [key, value] : fields) response[key] = value;
    return response;
}

}  // namespace dq::plaudet
