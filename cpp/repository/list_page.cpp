// Pages of in-memory lists: a slice, its length and the list's length.
#include "repository/list_page.hpp"

#include "host/py_ops.hpp"

namespace dq::repository {

ListPage list_page(nb::handle items, nb::handle offset, nb::handle limit) {
    nb::object end = host::add(offset, limit);
    nb::object page = host::slice(items, offset, end);
    const auto total = static_cast<Py_ssize_t>(nb::len(items));
    // The end is added once, for the slice and the comparison alike.
    return ListPage{page, static_cast<Py_ssize_t>(nb::len(page)), total, host::compare(end, nb::int_(total), Py_LT)};
}

}  // namespace dq::repository
