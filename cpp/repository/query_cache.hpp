// The repository's query cache as the cached operations use it: keys, lookups and stores.
#pragma once

#include "repository/repository.hpp"

#include <initializer_list>

namespace dq::repository {

// `prefix` followed by each part in the host's text form (format(part, ""),
// as an f-string writes it), joined by ":":
//   cache_key("callers", {7, 2, 50, 0}) == "callers:7:2:50:0"
nb::object cache_key(const char* prefix, std::initializer_list<nb::handle> parts);

// _query_cache.get(key): the stored object itself, or None on a miss.
nb::object cache_get(const Repository& repo, nb::handle key);

// _query_cache.set(key, value).
void cache_set(const Repository& repo, nb::handle key, nb::handle value);

}  // namespace dq::repository
