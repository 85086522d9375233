// parse_time_spec and the --since argument written for git.
#include "vornish/time_spec.hpp"

#include "host/py.hpp"

#include <cstdio>

namespace dq::vornish {

namespace {

// Process-lifetime host objects, leaked on purpose (see symbol_record.cpp).
PyObject* datetime_type = nullptr;
PyObject* timedelta_type = nullptr;

using host::call_method;

nb::object minus(nb::handle now, const char* unit, nb::handle amount) {
    nb::dict kwargs;
    kwargs[unit] = amount;
    nb::object delta = nb::handle(timedelta_type)(**kwargs);
    return host::checked(PyNumber_Subtract(now.ptr(), delta.ptr()));
}

const char* unit_of(Py_UCS4 last) {
    switch (last) {
        case 'd': return "days";
        case 'h': return "hours";
        case 'm': return "minutes";
        case 'w': return "weeks";
        default: return nullptr;
    }
}

template <host::FixedText N>
long field(nb::handle dt) {
    const long n = PyLong_AsLong(host::attr<N>(dt).ptr());
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return n;
}

}  // namespace

void init_time_spec() {
    datetime_type = host::import_attr("datetime", "datetime").release().ptr();
    timedelta_type = host::import_attr("datetime", "timedelta").release().ptr();
}

nb::object parse_time_spec(nb::str since) {
    // The clock is read first, whatever the text.
    nb::object now = call_method<"now">(datetime_type);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(since.ptr());
    if (length > 0) {
        if (const char* unit = unit_of(PyUnicode_READ_CHAR(since.ptr(), length - 1))) {
            nb::object number = host::checked(PyUnicode_Substring(since.ptr(), 0, length - 1));
            return minus(now, unit, host::checked(PyNumber_Long(number.ptr())));
        }
    }
    // A text that is no date falls back to seven days ago: the ValueError is the answer's cue, not a failure.
    PyObject* parsed = PyObject_CallMethodOneArg(datetime_type, host::interned<"fromisoformat">(), since.ptr());
    if (parsed) return nb::steal(parsed);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
    PyErr_Clear();
    return minus(now, "days", nb::int_(7));
}

std::string git_since_argument(nb::str since) {
    nb::object start = parse_time_spec(since);
    if (!call_method<"utcoffset">(start).is_none()) start = call_method<"astimezone">(start);
    char text[64];
    std::snprintf(text, sizeof text, "--since=%04ld-%02ld-%02ld %02ld:%02ld:%02ld", field<"year">(start),
                  field<"month">(start), field<"day">(start), field<"hour">(start), field<"minute">(start),
                  field<"second">(start));
    return text;
}

}  // namespace dq::vornish
