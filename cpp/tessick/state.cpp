// The builder's construction, indexing status and garbage-collector support, and the module's kept objects.
#include "tessick/builder.hpp"

namespace dq::tessick {

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

nb::object self_of(Builder& b) {
    nb::object self = nb::find(&b);
    if (!self.is_valid()) throw nb::type_error("ContextBuilder method called on an unregistered instance");
    return self;
}

nb::object module_constant(const char* name) {
    PyObject* value = PyDict_GetItemString(loaded().module_dict, name);
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw nb::python_error();
    }
    return nb::borrow(value);
}

void builder_init(Builder* b, nb::object repository) {
    new (b) Builder{std::move(repository), nb::bool_(false), nb::int_(100), nullptr};
}

void set_indexing_status(Builder& b, nb::object in_progress, nb::object progress) {
    b.indexing_in_progress = std::move(in_progress);
    b.indexing_progress = std::move(progress);
}

int builder_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // The state exists only once __init__ has finished.
    if (!nb::inst_ready(self)) return 0;
    Builder* b = nb::inst_ptr<Builder>(self);
    Py_VISIT(b->repository.ptr());
    Py_VISIT(b->indexing_in_progress.ptr());
    Py_VISIT(b->indexing_progress.ptr());
    return 0;
}

int builder_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Builder* b = nb::inst_ptr<Builder>(self);
    // None rather than null: a finaliser that still reaches the builder gets
    // a Python error, not a crash.
    b->repository = nb::none();
    b->indexing_in_progress = nb::none();
    b->indexing_progress = nb::none();
    return 0;
}

}  // namespace dq::tessick
