// Cache keys and the calls into the repository's query cache.
#include "repository/query_cache.hpp"

#include "host/py.hpp"

namespace dq::repository {

namespace {

constinit Text kGet{"get"};
constinit Text kSet{"set"};
constinit Text kSeparator{":"};

nb::object cache_call(const Repository& repo, Text& method, std::initializer_list<nb::handle> args) {
    nb::object bound = attr(repo.query_cache, method);
    nb::tuple call_args = values(args);
    PyObject* result = PyObject_Call(bound.ptr(), call_args.ptr(), nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace

nb::object cache_key(const char* prefix, std::initializer_list<nb::handle> parts) {
    nb::list texts;
    texts.append(nb::str(prefix));
    for (nb::handle part : parts) texts.append(host::format(part));
    nb::object key = nb::steal(PyUnicode_Join(kSeparator.get(), texts.ptr()));
    if (!key.is_valid()) throw nb::python_error();
    return key;
}

nb::object cache_get(const Repository& repo, nb::handle key) { return cache_call(repo, kGet, {key}); }

void cache_set(const Repository& repo, nb::handle key, nb::handle value) { cache_call(repo, kSet, {key, value}); }

}  // namespace dq::repository
