// Related symbols of the same file, one usage example, and whether a file has tests.
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "tessick/builder.hpp"

#include <string>

namespace dq::tessick {
namespace {

using namespace nb::literals;

using host::equals;

bool related_kind(nb::handle kind) {
    if (!PyUnicode_Check(kind.ptr())) return false;
    for (const char* k : {"class", "function", "method"}) {
        if (PyUnicode_CompareWithASCIIString(kind.ptr(), k) == 0) return true;
    }
    return false;
}

// mapping.get(key, default)
nb::object get(nb::handle mapping, const char* key, nb::handle fallback) { return mapping.attr("get")(key, fallback); }

nb::object strip(nb::handle text) { return text.attr("strip")(); }

}  // namespace

nb::object get_related_symbols(Builder& b, nb::handle symbol, nb::handle file_path, nb::handle limit) {
    nb::object file_id = symbol.attr("file_id");
    if (!host::truthy(file_path) || !host::truthy(file_id)) return nb::none();
    nb::object fqn = symbol.attr("fqn");
    nb::list related;
    for (nb::handle other : b.repository.attr("get_symbols_by_file")(file_id)) {
        nb::object kind = other.attr("kind");
        nb::object other_fqn = other.attr("fqn");
        if (equals(other_fqn, fqn) || !related_kind(kind)) continue;
        nb::dict entry;
        entry["fqn"] = other_fqn;
        entry["kind"] = kind;
        related.append(entry);
    }
    nb::object head = host::slice(related, nb::handle(), limit);
    return host::truthy(head) ? head : nb::none();
}

nb::object get_usage_example(Builder& b, nb::handle symbol) {
    if (!host::truthy(symbol.attr("id"))) return nb::none();
    nb::object references = nb::object(b.repository.attr("get_references")(symbol.attr("fqn"))[0]);
    if (!host::truthy(references)) return nb::none();
    nb::object chosen;
    nb::object call = nb::str("call");
    for (nb::handle ref : references) {
        if (equals(ref.attr("usage_type"), call)) {
            chosen = nb::borrow(ref);
            break;
        }
    }
    if (!chosen.is_valid()) chosen = nb::object(references[0]);

    nb::object caller = chosen.attr("caller_symbol");
    nb::object context = chosen.attr("context");
    if (!host::truthy(caller)) return host::truthy(context) ? strip(context) : nb::none();

    nb::object caller_fqn = get(caller, "fqn", nb::none());
    if (host::truthy(caller_fqn)) {
        nb::object found = b.repository.attr("get_symbol_by_fqn")(caller_fqn);
        if (!found.is_none()) {
            nb::object signature = found.attr("signature");
            if (host::truthy(signature)) return nb::str("Used in: {}").format(signature);
        }
    }
    nb::object kind = get(caller, "kind", nb::str(""));
    nb::object name = get(caller, "name", host::truthy(context) ? context : nb::object(nb::str("")));
    if (host::truthy(kind)) return nb::str("Called by {} `{}`").format(kind, name);
    return host::truthy(name) ? name : nb::none();
}

bool has_tests(Builder& b, nb::handle file_path) {
    if (!host::truthy(file_path)) return false;
    if (host::truthy(self_of(b).attr("_is_test_file")(file_path))) return false;
    try {
        nb::object answer = b.repository.attr("get_tests_for")(file_path, "include_indirect"_a = false);
        nb::object tests = get(answer, "tests", nb::list());
        return nb::len(tests) > 0;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object traceback = e.traceback();
        // An error raised by C code before any Python frame ran has no traceback yet.
        if (!traceback.is_valid()) traceback = nb::none();
        nb::object exc_info = nb::make_tuple(e.type(), e.value(), traceback);
        nb::handle(loaded().logger).attr("debug")("Failed to check tests for %s", file_path, "exc_info"_a = exc_info);
        return false;
    }
}

}  // namespace dq::tessick
