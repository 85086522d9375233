// round() through the host's own float rounding.
#include "host/round.hpp"

#include "host/py.hpp"

namespace dq::host {

nb::float_ py_round(double value, int ndigits) {
    nb::object number = checked(PyFloat_FromDouble(value));
    nb::object digits = checked(PyLong_FromLong(ndigits));
    return nb::borrow<nb::float_>(call_method<"__round__">(number, digits));
}

}  // namespace dq::host
