// Related symbols of the same file, one usage example, and whether a file has tests.
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "tessick/builder.hpp"

#include <string>

namespace dq::tessick {
namespace {

using namespace nb::literals;

using host::attr;
using host::call_method;
using host::equals;
using host::interned;

// Non-string kinds, None included, are rejected before the comparison, which matches only the
// exact ASCII texts class, function or method.
bool related_kind(nb::handle kind) {
    if (!PyUnicode_Check(kind.ptr())) return false;
    for (const char* k : {"class", "function", "method"}) {
        if (PyUnicode_CompareWithASCIIString(kind.ptr(), k) == 0) return true;
    }
    return false;
}

}  // namespace

// A falsy file_path or file_id, 0 included, gives None; otherwise every other symbol of the file
// with a related kind becomes an {fqn, kind} map, in the repository's order, and the symbol itself
// is skipped by fqn.
nb::object get_related_symbols(Builder& b, nb::handle symbol, nb::handle file_path, nb::handle limit) {
    nb::object file_id = attr<"file_id">(symbol);
    if (!host::truthy(file_path) || !host::truthy(file_id)) return nb::none();
    nb::object fqn = attr<"fqn">(symbol);
    nb::list related;
    for (nb::handle other : call_method<"get_symbols_by_file">(b.repository, file_id)) {
        nb::object kind = attr<"kind">(other);
        nb::object other_fqn = attr<"fqn">(other);
        if (equals(other_fqn, fqn) || !related_kind(kind)) continue;
        related.append(host::map_of<host::Key<"fqn">, host::Key<"kind">>(other_fqn, kind));
    }
    nb::object head = host::slice(related, nb::handle(), limit);
    // An empty head, whether no symbol qualified or the limit is 0, is reported as None rather
    // than an empty list.
    return host::truthy(head) ? head : nb::none();
}

nb::object get_usage_example(Builder& b, nb::handle symbol) {
    if (!host::truthy(attr<"id">(symbol))) return nb::none();
    // The first element of what get_references returns is taken as the list of references.
    nb::object references = nb::object(call_method<"get_references">(b.repository, attr<"fqn">(symbol))[0]);
    if (!host::truthy(references)) return nb::none();
    nb::object chosen;
    for (nb::handle ref : references) {
        if (equals(attr<"usage_type">(ref), interned<"call">())) {
            chosen = nb::borrow(ref);
            break;
        }
    }
    // A reference with usage_type call is preferred; otherwise the first reference is used.
    if (!chosen.is_valid()) chosen = nb::object(references[0]);

    nb::object caller = attr<"caller_symbol">(chosen);
    nb::object context = attr<"context">(chosen);
    if (!host::truthy(caller)) return host::truthy(context) ? call_method<"strip">(context) : nb::none();

    // The caller is read as a mapping; a caller known to the repository by fqn and having a
    // signature gives Used in: followed by that signature.
    nb::object caller_fqn = call_method<"get">(caller, interned<"fqn">(), nb::none());
    if (host::truthy(caller_fqn)) {
        nb::object found = call_method<"get_symbol_by_fqn">(b.repository, caller_fqn);
        if (!found.is_none()) {
            nb::object signature = attr<"signature">(found);
            if (host::truthy(signature)) return nb::str("Used in: {}").format(signature);
        }
    }
    // Without one, a caller of kind function named main gives Called by function `main`; a missing
    // name falls back to the context, and an empty kind returns the bare name or None.
    nb::object kind = call_method<"get">(caller, interned<"kind">(), nb::str(""));
    nb::object name =
        call_method<"get">(caller, interned<"name">(), host::truthy(context) ? context : nb::object(nb::str("")));
    if (host::truthy(kind)) return nb::str("Called by {} `{}`").format(kind, name);
    return host::truthy(name) ? name : nb::none();
}

bool has_tests(Builder& b, nb::handle file_path) {
    if (!host::truthy(file_path)) return false;
    // A test file is itself reported as having no tests; only direct tests are asked for.
    if (host::truthy(call_method<"_is_test_file">(self_of(b), file_path))) return false;
    try {
        nb::object answer = attr<"get_tests_for">(b.repository)(file_path, "include_indirect"_a = false);
        nb::object tests = call_method<"get">(answer, interned<"tests">(), nb::list());
        return nb::len(tests) > 0;
    } catch (nb::python_error& e) {
        // Only Exception subclasses are logged and turned into False; KeyboardInterrupt and
        // SystemExit propagate.
        if (!e.matches(PyExc_Exception)) throw;
        nb::object traceback = e.traceback();
        // An error raised by C code before any Python frame ran has no traceback yet.
        if (!traceback.is_valid()) traceback = nb::none();
        nb::object exc_info = nb::make_tuple(e.type(), e.value(), traceback);
        attr<"debug">(loaded().logger)("Failed to check tests for %s", file_path, "exc_info"_a = exc_info);
        return false;
    }
}

}  // namespace dq::tessick
