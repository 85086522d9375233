// round() through the host's own float rounding.
#include "host/round.hpp"

namespace dq::host {

nb::float_ py_round(double value, int ndigits) {
    nb::object number = nb::steal(PyFloat_FromDouble(value));
    if (!number.is_valid()) throw nb::python_error();
    nb::object digits = nb::steal(PyLong_FromLong(ndigits));
    if (!digits.is_valid()) throw nb::python_error();
    // Leaked on purpose: it must outlive the interpreter's shutdown.
    static PyObject* name = [] {
        PyObject* s = PyUnicode_InternFromString("__round__");
        if (!s) throw nb::python_error();
        return s;
    }();
    PyObject* rounded = PyObject_CallMethodOneArg(number.ptr(), name, digits.ptr());
    if (!rounded) throw nb::python_error();
    return nb::steal<nb::float_>(rounded);
}

}  // namespace dq::host
