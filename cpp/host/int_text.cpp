// The host's int() over UTF-8 text, with a native fast path.
#include "host/int_text.hpp"

#include "core/int_text.hpp"
#include "host/py.hpp"

#include <stdexcept>
#include <string>

namespace dq::host {

namespace {

// Text the native parser declines goes through the host's int(), so its accepted forms and its
// ValueError stay exactly the host's.
nb::object host_int(std::string_view text) {
    nb::str s = str_from_utf8(text);
    return checked(PyNumber_Long(s.ptr()));
}

}  // namespace

nb::object int_from_text(std::string_view text) {
    if (auto v = text::parse_int_ascii(text)) return nb::steal(PyLong_FromLongLong(*v));
    return host_int(text);
}

std::int64_t int64_from_text(std::string_view text) {
    if (auto v = text::parse_int_ascii(text)) return *v;
    nb::object value = host_int(text);
    int overflow = 0;
    // A nonzero overflow flag means the int lies outside long long. A result of -1 with a pending
    // error means the conversion itself failed.
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) throw std::overflow_error("integer out of the 64-bit range: " + std::string(text));
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

}  // namespace dq::host
