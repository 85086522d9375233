// The host's comparison, addition and slicing on arbitrary objects.
#include "host/py_ops.hpp"

#include "host/py.hpp"

namespace dq::host {

bool compare(nb::handle a, nb::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object add(nb::handle a, nb::handle b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); }

nb::object slice(nb::handle seq, nb::handle start, nb::handle stop) {
    // A null step gives slice(start, stop), and a null bound becomes None. So seq[:stop] and
    // seq[start:] behave as the host's.
    nb::object range = checked(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    return checked(PyObject_GetItem(seq.ptr(), range.ptr()));
}

bool more_after(nb::handle offset, nb::handle length, nb::handle total) {
    // The addition and the comparison run on host objects, so an offset of any number type acts as
    // it would in Python, failures included.
    return compare(add(offset, length), total, Py_LT);
}

std::optional<double> exact_double(nb::handle number) {
    if (PyFloat_CheckExact(number.ptr())) return PyFloat_AS_DOUBLE(number.ptr());
    // bool passes as an int. Other subclasses of int or float are refused, since their methods
    // could differ from the exact types'.
    if (!PyLong_CheckExact(number.ptr()) && !PyBool_Check(number.ptr())) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    // Every integer with magnitude up to 2**53 has an exact double. For example, 2**53+1 exceeds
    // the limit and gives nothing.
    constexpr long long kExactLimit = 1LL << 53;
    if (value > kExactLimit || value < -kExactLimit) return std::nullopt;
    return static_cast<double>(value);
}

std::optional<std::int64_t> exact_int64(nb::handle number) {
    // A bool fails this exact check, and so does any other int subclass.
    if (!PyLong_CheckExact(number.ptr())) return std::nullopt;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    return value;
}

}  // namespace dq::host
