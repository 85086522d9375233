// Pages of in-memory lists: a slice, its length and the list's length.
#include "repository/list_page.hpp"

#include "host/py_ops.hpp"

namespace dq::repository {

namespace {

bool less_than(nb::handle a, Py_ssize_t b) { return host::compare(a, nb::int_(b), Py_LT); }

Py_ssize_t length(nb::handle seq) {
    const Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

}  // namespace

ListPage list_page(nb::handle items, nb::handle offset, nb::handle limit) {
    nb::object end = host::add(offset, limit);
    nb::object page = host::slice(items, offset, end);
    const Py_ssize_t total = length(items);
    return ListPage{page, length(page), total, less_than(end, total)};
}

bool more_after(nb::handle offset, Py_ssize_t count, Py_ssize_t total) {
    nb::object end = host::add(offset, nb::int_(count));
    return less_than(end, total);
}

}  // namespace dq::repository
