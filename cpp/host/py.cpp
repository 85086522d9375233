// Conversions between Python objects and the plain C++ values of the core.
#include "host/py.hpp"

namespace dq::host {

std::string utf8(nb::handle obj) {
    if (!PyUnicode_Check(obj.ptr())) {
        throw nb::type_error("expected str");
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data) return std::string(data, static_cast<size_t>(size));
    PyErr_Clear();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::str str_from_utf8(std::string_view text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::str format(nb::handle obj) {
    if (PyUnicode_CheckExact(obj.ptr())) return nb::borrow<nb::str>(obj);
    PyObject* s = PyObject_Format(obj.ptr(), nullptr);
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

bool truthy(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object import_attr(const char* module, const char* name) {
    nb::object mod = nb::module_::import_(module);
    return mod.attr(name);
}

}  // namespace dq::host
