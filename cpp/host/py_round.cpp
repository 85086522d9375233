// Rounding through the host's own round(), so scores equal its results bit for bit.
#include "host/py_round.hpp"

namespace dq::host {

nb::object py_round(double value, int ndigits) {
    nb::float_ number(value);
    nb::int_ digits(ndigits);
    PyObject* result = PyObject_CallMethod(number.ptr(), "__round__", "O", digits.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace dq::host
