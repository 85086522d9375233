// Cache keys and the calls into the repository's query cache.
#include "repository/query_cache.hpp"

#include "host/py.hpp"

namespace dq::repository {

nb::object cache_key(const char* prefix, std::initializer_list<nb::handle> parts) {
    nb::list texts;
    texts.append(nb::str(prefix));
    for (nb::handle part : parts) texts.append(host::format(part));
    // PyUnicode_Join puts ":" only between items, so the prefix always leads: prefix "callers"
    // with parts 7 and 2 gives "callers:7:2", and with no parts the key is the prefix alone.
    return host::checked(PyUnicode_Join(host::interned<":">(), texts.ptr()));
}

nb::object cache_get(const Repository& repo, nb::handle key) { return host::call_method<"get">(repo.query_cache, key); }

void cache_set(const Repository& repo, nb::handle key, nb::handle value) {
    host::call_method<"set">(repo.query_cache, key, value);
}

}  // namespace dq::repository
