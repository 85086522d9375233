// Building a Repository, its GC support, and its statistics and cache operations.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Repository(db): keeps `db` unchanged and makes a new QueryCache().
void repository_init(Repository* self, nb::object db);

// create_repository(db_path): Database(db_path), connect(), create_schema(),
// then Repository over it. A failing step propagates; nothing is undone.
nb::object create_repository(nb::object db_path);

// The query cache's clear() and get_stats(), and the wrapper's get_stats(),
// each passed through unchanged.
void clear_query_cache(const Repository& repo);
nb::object get_query_cache_stats(const Repository& repo);
nb::object get_stats(const Repository& repo);

// tp_traverse / tp_clear of the Repository type: the wrapper and the cache
// are Python objects that may refer back to the repository.
int repository_traverse(PyObject* self, visitproc visit, void* arg);
int repository_clear(PyObject* self);

}  // namespace dq::repository
