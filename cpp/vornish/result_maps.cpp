// Lists and dict shapes for the git functions' results.
#include "vornish/result_maps.hpp"

#include "host/py.hpp"

namespace dq::vornish {

// If PyList_New fails, checked throws; until each slot is set, it holds NULL.
nb::list new_list(std::size_t n) { return nb::borrow<nb::list>(host::checked(PyList_New(static_cast<Py_ssize_t>(n)))); }

// Every key is inserted in order with None, so copies keep the interface's key order.
DictShape::DictShape(std::initializer_list<PyObject*> keys) {
    for (PyObject* k : keys) set_item(template_, k, nb::none());
}

nb::dict DictShape::make() const { return nb::borrow<nb::dict>(host::checked(PyDict_Copy(template_.ptr()))); }

nb::str text(std::string_view utf8) { return host::str_from_utf8(utf8); }

// The map keys are views into the caller's text, so that text must outlive the cache.
nb::str TextCache::get(std::string_view utf8) {
    auto it = made_.find(utf8);
    if (it == made_.end()) it = made_.emplace(utf8, text(utf8)).first;
    return it->second;
}

}  // namespace dq::vornish
