// Construction of a Repository and the operations on its state as a whole.
#include "repository/construction.hpp"

namespace dq::repository {

void repository_init(Repository* self, nb::object db) {
    nb::object cache = host::checked(PyObject_CallNoArgs(loaded().query_cache_cls));
    new (self) Repository{std::move(db), std::move(cache)};
}

nb::object create_repository(nb::object db_path) {
    nb::object db = host::checked(PyObject_CallOneArg(loaded().database_cls, db_path.ptr()));
    host::call_method<"connect">(db);
    host::call_method<"create_schema">(db);
    return nb::type<Repository>()(db);
}

void clear_query_cache(const Repository& repo) { host::call_method<"clear">(repo.query_cache); }

nb::object get_query_cache_stats(const Repository& repo) { return host::call_method<"get_stats">(repo.query_cache); }

nb::object get_stats(const Repository& repo) { return host::call_method<"get_stats">(repo.db); }

int repository_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // The state exists only once __init__ has finished.
    if (!nb::inst_ready(self)) return 0;
    Repository* repo = nb::inst_ptr<Repository>(self);
    Py_VISIT(repo->db.ptr());
    Py_VISIT(repo->query_cache.ptr());
    return 0;
}

int repository_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Repository* repo = nb::inst_ptr<Repository>(self);
    // None rather than null: a finaliser that still reaches the repository
    // gets a Python error, not a crash.
    repo->db = nb::none();
    repo->query_cache = nb::none();
    return 0;
}

}  // namespace dq::repository
