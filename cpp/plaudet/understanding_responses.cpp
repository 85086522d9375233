// Understanding-cache answers: details on success, the error or suggestion otherwise.
#include "plaudet/understanding_responses.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"

namespace dq::plaudet {

using host::ResultMap;

nb::dict build_store_understanding_response(nb::handle stored, nb::handle id, nb::handle scope,
                                            nb::handle target, nb::handle message, nb::handle error) {
    ResultMap m;
    m.set<"stored">(stored);
    if (host::truthy(stored)) {
        m.set_unless_none<"id">(id)
            .set_unless_none<"scope">(scope)
            .set_unless_none<"target">(target)
            .set_unless_none<"message">(message);
    } else {
        m.set_if_true<"error">(error);
    }
    return m.take();
}

nb::dict build_recall_understanding_response(nb::handle found, nb::handle target, nb::handle fresh,
                                             nb::handle scope, nb::handle understanding,
                                             nb::handle cached_at, nb::handle access_count,
                                             nb::handle warning, nb::handle related_understanding,
                                             nb::handle suggestion) {
    ResultMap m;
    m.set<"found">(found).set<"target">(target);
    if (host::truthy(found)) {
        // A stale entry still reports itself: fresh=False keeps its key.
        m.set_unless_none<"fresh">(fresh)
            .set_unless_none<"scope">(scope)
            .set_unless_none<"understanding">(understanding)
            .set_unless_none<"cached_at">(cached_at)
            .set_unless_none<"access_count">(access_count)
            .set_if_true<"warning">(warning)
            .set_if_true<"related_understanding">(related_understanding);
    } else {
        m.set_if_true<"suggestion">(suggestion);
    }
    return m.take();
}

namespace {

// The entries shown on this page, summed over the scopes' "entries" lists
// through the mapping protocol, so the host's own errors surface.
Py_ssize_t entries_shown(nb::handle by_scope) {
    Py_ssize_t shown = 0;
    nb::object none_listed = nb::tuple();
    for (nb::handle stats : host::call_method<"values">(by_scope)) {
        nb::object entries = host::call_method<"get">(stats, host::interned<"entries">(), none_listed);
        shown += static_cast<Py_ssize_t>(nb::len(entries));
    }
    return shown;
}

}  // namespace

nb::dict build_understanding_stats_response(nb::handle total, nb::handle by_scope, nb::handle offset,
                                            nb::handle has_more, nb::handle truncated) {
    using host::Key;
    nb::dict m = host::map_of<Key<"total">, Key<"by_scope">, Key<"offset">, Key<"has_more">, Key<"truncated">>(
        total, by_scope, offset, has_more, truncated);
    // Only has_more decides, and the hint has no range form: the offset plays no part.
    if (host::truthy(has_more)) {
        nb::int_ shown(entries_shown(by_scope));
        m["hint"] = nb::str("Showing {} of {} entries. Use offset/limit to paginate.").format(shown, total);
    }
    return m;
}

}  // namespace dq::plaudet
