// Conversions between Python objects and the plain C++ values of the core.
#include "host/py.hpp"

namespace dq::host {

std::string utf8(nb::handle obj) {
    if (!PyUnicode_Check(obj.ptr())) {
        throw nb::type_error("expected str");
    }
    Py_ssize_t size = 0;
    // This call fails on lone surrogates, which strict UTF-8 cannot encode. The error is cleared,
    // and the text is encoded again with surrogatepass, which writes each surrogate as its
    // three-byte form: U+DC80 becomes ED B2 80.
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data) return std::string(data, static_cast<size_t>(size));
    PyErr_Clear();
    nb::object bytes = checked(PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogatepass"));
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::str str_from_utf8(std::string_view text) {
    // On decode, surrogatepass turns those three-byte forms back into lone surrogates, so
    // str_from_utf8(utf8(s)) gives s again.
    return nb::borrow<nb::str>(
        checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass")));
}

nb::str format(nb::handle obj) {
    // An exact str formats to itself, so it is returned with no call. A subclass goes through
    // PyObject_Format with an empty spec, which runs its own __format__.
    if (PyUnicode_CheckExact(obj.ptr())) return nb::borrow<nb::str>(obj);
    return nb::borrow<nb::str>(checked(PyObject_Format(obj.ptr(), nullptr)));
}

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

void raise_value_error(nb::handle message) {
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw nb::python_error();
}

bool equals(nb::handle obj, nb::handle other) {
    const int r = PyObject_RichCompareBool(obj.ptr(), other.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool contains(nb::handle container, nb::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

void set_item(nb::handle mapping, nb::handle key, nb::handle value) {
    // A dict of the exact type has no __setitem__ to honour: the direct call
    // is the same store.
    const int r = PyDict_CheckExact(mapping.ptr()) ? PyDict_SetItem(mapping.ptr(), key.ptr(), value.ptr())
                                                   : PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr());
    if (r < 0) throw nb::python_error();
}

nb::object dict_get(nb::handle dict, nb::handle key) {
    // Both are held as new references, because the key's __hash__ or __eq__, run by the lookup,
    // could drop the caller's last reference to either.
    const nb::object held_dict = nb::borrow(dict), held_key = nb::borrow(key);
    // The result is a borrowed reference, so it is turned into an owned one at once. Null with no
    // pending error means the key is missing.
    PyObject* value = PyDict_GetItemWithError(held_dict.ptr(), held_key.ptr());
    if (value) return nb::borrow(value);
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::object();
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

namespace {

// getattr(obj, name, None) that tells a missing attribute (nullptr) from a
// failing one (raises).
PyObject* optional_attr(PyObject* obj, const char* name) {
    // Only AttributeError counts as missing. Any other error raised by a property or __getattr__
    // propagates.
    PyObject* value = PyObject_GetAttrString(obj, name);
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nullptr;
}

}  // namespace

std::vector<nb::object> import_from(const char* module, std::initializer_list<const char*> names) {
    nb::list fromlist;
    for (const char* name : names) fromlist.append(name);
    nb::str module_name(module);
    // builtins.__import__, as the import statement calls it, so that import
    // hooks installed there see this import too.
    nb::object import_fn = import_attr("builtins", "__import__");
    // Level 0 makes this an absolute import. A non-empty fromlist makes __import__ return the
    // named module itself, not its top-level package, and import each listed name that is a
    // submodule.
    nb::object mod = import_fn(module_name, nb::none(), nb::none(), fromlist, 0);
    std::vector<nb::object> values;
    for (const char* name : names) {
        PyObject* value = optional_attr(mod.ptr(), name);
        if (!value) {
            // A submodule that is imported but not yet bound on its package.
            nb::str full = nb::str("{}.{}").format(module_name, name);
            // release() turns the new reference into a raw pointer that the steal below takes
            // back. An empty result releases as null, which falls to the error path.
            value = dict_get(PyImport_GetModuleDict(), full).release().ptr();
        }
        if (!value) {
            // When __file__ is missing, the message reads 'unknown location' and the error carries
            // no path.
            PyObject* file = optional_attr(mod.ptr(), "__file__");
            nb::object location = file ? nb::steal(file) : nb::object(nb::str("unknown location"));
            nb::str msg = nb::str("cannot import name {!r} from {!r} ({})").format(nb::str(name), module_name,
                                                                               location);
            // This sets the name and path attributes of the ImportError, as the import statement
            // would for the same failure.
            PyErr_SetImportError(msg.ptr(), module_name.ptr(), file ? location.ptr() : nullptr);
            throw nb::python_error();
        }
        values.push_back(nb::steal(value));
    }
    return values;
}

// The new reference is released and never dropped, so the string lives until interpreter shutdown.
PyObject* intern(const char* text) { return checked(PyUnicode_InternFromString(text)).release().ptr(); }

void keep(PyObject*& slot, nb::handle value) {
    PyObject* old = slot;
    // The new reference is taken before the old one is dropped. A slot that already holds `value`
    // therefore never sees its count reach zero in between.
    slot = value.inc_ref().ptr();
    Py_XDECREF(old);
}

std::string fs_bytes(nb::handle path) {
    nb::object text = checked(PyOS_FSPath(path.ptr()));
    // PyOS_FSPath returns str or bytes. A str is encoded with the file system encoding and its
    // error handler, as os.fsencode does.
    if (PyUnicode_Check(text.ptr())) text = checked(PyUnicode_EncodeFSDefault(text.ptr()));
    if (!PyBytes_Check(text.ptr())) throw nb::type_error("expected a str path");
    return std::string(PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
}

}  // namespace dq::host
