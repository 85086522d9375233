// Pages of in-memory lists: a slice, its length and the list's length.
#include "repository/list_page.hpp"

namespace dq::repository {

namespace {

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

bool less_than(nb::handle a, Py_ssize_t b) {
    const int r = PyObject_RichCompareBool(a.ptr(), nb::int_(b).ptr(), Py_LT);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

Py_ssize_t length(nb::handle seq) {
    const Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

}  // namespace

ListPage list_page(nb::handle items, nb::handle offset, nb::handle limit) {
    nb::object end = checked(PyNumber_Add(offset.ptr(), limit.ptr()));
    nb::object range = checked(PySlice_New(offset.ptr(), end.ptr(), nullptr));
    nb::object page = checked(PyObject_GetItem(items.ptr(), range.ptr()));
    const Py_ssize_t total = length(items);
    return ListPage{page, length(page), total, less_than(end, total)};
}

bool more_after(nb::handle offset, Py_ssize_t count, Py_ssize_t total) {
    nb::object end = checked(PyNumber_Add(offset.ptr(), nb::int_(count).ptr()));
    return less_than(end, total);
}

}  // namespace dq::repository
