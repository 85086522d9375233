// Interned keys and dict insertion for the git functions' results.
#include "vornish/result_maps.hpp"

#include "host/py.hpp"

namespace dq::vornish {

namespace {

PyObject* intern(const char* name) {
    PyObject* k = PyUnicode_InternFromString(name);
    if (!k) throw nb::python_error();
    return k;
}

}  // namespace

const Keys& keys() {
    // Leaked on purpose: nothing may be released after the interpreter ends.
    static const Keys k{intern("hash"),        intern("author"),      intern("email"),         intern("timestamp"),
                        intern("message"),     intern("files"),       intern("path"),          intern("change_type"),
                        intern("commits"),     intern("additions"),   intern("deletions"),     intern("name"),
                        intern("base_branch"), intern("head_branch"), intern("files_changed"), intern("commit_count"),
                        intern("note"),        intern("error")};
    return k;
}

void put(nb::handle d, PyObject* k, nb::handle value) {
    if (PyDict_SetItem(d.ptr(), k, value.ptr()) != 0) throw nb::python_error();
}

nb::list new_list(std::size_t n) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) throw nb::python_error();
    return nb::steal<nb::list>(list);
}

DictShape::DictShape(std::initializer_list<PyObject*> keys) {
    for (PyObject* k : keys) put(template_, k, nb::none());
}

nb::dict DictShape::make() const {
    PyObject* d = PyDict_Copy(template_.ptr());
    if (!d) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

nb::str text(std::string_view utf8) { return host::str_from_utf8(utf8); }

nb::str TextCache::get(std::string_view utf8) {
    auto it = made_.find(utf8);
    if (it == made_.end()) it = made_.emplace(utf8, text(utf8)).first;
    return it->second;
}

}  // namespace dq::vornish
