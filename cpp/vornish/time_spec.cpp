// parse_time_spec and the --since argument written for git.
#include "vornish/time_spec.hpp"

#include <cstdio>

namespace dq::vornish {

namespace {

// Process-lifetime host objects, leaked on purpose (see symbol_record.cpp).
PyObject* datetime_type = nullptr;
PyObject* timedelta_type = nullptr;

nb::object call_method(nb::handle obj, const char* name) {
    PyObject* r = PyObject_CallMethod(obj.ptr(), name, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object minus(nb::handle now, const char* unit, nb::handle amount) {
    nb::dict kwargs;
    kwargs[unit] = amount;
    nb::object delta = nb::handle(timedelta_type)(**kwargs);
    PyObject* r = PyNumber_Subtract(now.ptr(), delta.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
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

long field(nb::handle dt, const char* name) {
    PyObject* v = PyObject_GetAttrString(dt.ptr(), name);
    if (!v) throw nb::python_error();
    long n = PyLong_AsLong(v);
    Py_DECREF(v);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    return n;
}

}  // namespace

void init_time_spec() {
    nb::module_ datetime = nb::module_::import_("datetime");
    datetime_type = nb::object(datetime.attr("datetime")).release().ptr();
    timedelta_type = nb::object(datetime.attr("timedelta")).release().ptr();
}

nb::object parse_time_spec(nb::str since) {
    // The clock is read first, whatever the text.
    nb::object now = call_method(datetime_type, "now");
    const Py_ssize_t length = PyUnicode_GET_LENGTH(since.ptr());
    if (length > 0) {
        if (const char* unit = unit_of(PyUnicode_READ_CHAR(since.ptr(), length - 1))) {
            nb::object number = nb::steal(PyUnicode_Substring(since.ptr(), 0, length - 1));
            if (!number.is_valid()) throw nb::python_error();
            PyObject* n = PyNumber_Long(number.ptr());
            if (!n) throw nb::python_error();
            return minus(now, unit, nb::steal(n));
        }
    }
    PyObject* parsed = PyObject_CallMethod(datetime_type, "fromisoformat", "O", since.ptr());
    if (parsed) return nb::steal(parsed);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
    PyErr_Clear();
    return minus(now, "days", nb::int_(7));
}

std::string git_since_argument(nb::str since) {
    nb::object start = parse_time_spec(since);
    if (!call_method(start, "utcoffset").is_none()) start = call_method(start, "astimezone");
    char text[64];
    std::snprintf(text, sizeof text, "--since=%04ld-%02ld-%02ld %02ld:%02ld:%02ld", field(start, "year"),
                  field(start, "month"), field(start, "day"), field(start, "hour"), field(start, "minute"),
                  field(start, "second"));
    return text;
}

}  // namespace dq::vornish
