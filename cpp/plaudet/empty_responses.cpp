// The table of answers while no repository is open, and the copies handed out from it.
#include "plaudet/empty_responses.hpp"

#include "host/py.hpp"
#include "plaudet/pagination.hpp"

#include <initializer_list>
#include <utility>

namespace dq::plaudet {

namespace {

// This message fills the table's error and message fields and the fallback answer for a tool name
// the table lacks.
constexpr const char* kNotInitialized = "Repository not initialized";

using Field = std::pair<const char*, nb::object>;

// Keys are set in list order, and a later duplicate would overwrite an earlier value. The given
// objects are stored as they are.
nb::dict fields(std::initializer_list<Field> items) {
    nb::dict d;
    for (const auto& [key, value] : items) d[key] = value;
    return d;
}

// The dicts' items one after another, in order: an answer made of a few
// fields and an empty page.
nb::dict join(std::initializer_list<nb::dict> parts) {
    nb::dict d;
    for (const nb::dict& part : parts) {
        // A key found in two parts keeps its first position, but takes the later part's value.
        if (PyDict_Update(d.ptr(), part.ptr()) < 0) throw nb::python_error();
    }
    return d;
}

nb::dict page(const char* items_key) { return build_empty_paginated_response(nb::str(items_key)); }

// The value with every list and dict in it, at any depth, made anew; other
// values (texts, numbers, None) are immutable and shared. Items are read from
// a private snapshot, since copying runs code that could change the original.
nb::object fresh_copy(nb::handle value) {
    if (PyDict_CheckExact(value.ptr())) {
        // PyDict_Items returns a new list of (key, value) tuples. The recursion iterates this
        // snapshot while the original may change.
        nb::object items = host::checked(PyDict_Items(value.ptr()));
        nb::dict copy;
        for (nb::handle item : nb::borrow<nb::list>(items)) {
            // Each value is copied before its key is stored. The key objects themselves are
            // reused.
            nb::object copied = fresh_copy(PyTuple_GET_ITEM(item.ptr(), 1));
            host::set_item(copy, PyTuple_GET_ITEM(item.ptr(), 0), copied);
        }
        return copy;
    }
    if (PyList_CheckExact(value.ptr())) {
        // The full-range slice is a new list holding the same items: the snapshot iterated below.
        nb::object items = host::checked(PyList_GetSlice(value.ptr(), 0, PY_SSIZE_T_MAX));
        nb::list copy;
        for (nb::handle item : nb::borrow<nb::list>(items)) copy.append(fresh_copy(item));
        return copy;
    }
    // Dict and list subclasses also land here, and they are shared rather than copied.
    return nb::borrow(value);
}

nb::dict build_table() {
    // Each call makes a list or map of its own: no two answers share one.
    auto list = [] { return nb::list(); };
    auto map = [] { return nb::dict(); };
    nb::object none = nb::none();
    nb::object no = nb::bool_(false);
    nb::object zero = nb::int_(0);
    nb::object empty = nb::str("");
    nb::object not_init = nb::str(kNotInitialized);
    nb::object failed = nb::str("failed");

    nb::dict t;
    t["index_status"] = fields({{"status", nb::str("not_initialized")}, {"health", nb::str("unknown")},
                                {"branch", none}, {"progress", zero}, {"files_indexed", zero},
                                {"symbols_indexed", zero}, {"errors_count", zero}});
    t["build_context_pack"] = fields({{"message", not_init}, {"status", failed}});
    t["search_symbols"] = page("symbols");
    t["get_symbol"] = fields({{"found", no}, {"message", not_init}});
    // get_references gives the empty references page's fields followed by usage_counts: {}.
    t["get_references"] = join({page("references"), fields({{"usage_counts", map()}})});
    t["get_components"] = fields({{"components", list()}});
    t["get_api_endpoints"] = page("endpoints");
    t["get_dependencies"] = fields({{"dependencies", list()}});
    t["get_file_symbols"] = fields({{"error", not_init}, {"symbols", list()}});
    t["get_definition"] = fields({{"found", no}, {"message", not_init}, {"definitions", list()}});
    // Here target comes first and the page's fields follow it, so the key order differs from
    // get_references.
    t["get_callers"] = join({fields({{"target", empty}}), page("callers")});
    t["list_files"] = page("files");
    t["get_file_imports"] = fields({{"error", not_init}, {"imports", list()}, {"external_dependencies", list()}});
    t["search_code"] = join({fields({{"error", not_init}}), page("matches")});
    t["get_recent_changes"] = fields({{"error", not_init}, {"files", list()}, {"commit_count", zero},
                                      {"total_count", zero}, {"truncated", no}, {"has_more", no},
                                      {"offset", zero}});
    t["get_hotspots"] = join({fields({{"error", not_init}}), page("hotspots")});
    t["get_branch_diff"] = fields({{"error", not_init}, {"files", list()}});
    t["get_type_hierarchy"] = fields({{"error", not_init}, {"ancestors", list()}, {"descendants", list()}});
    t["get_related_files"] = fields({{"error", not_init}, {"related", list()}});
    t["find_similar"] = fields({{"error", not_init}, {"similar", list()}});
    t["force_reindex"] = fields({{"message", not_init}, {"status", failed}});
    t["get_dead_code"] = page("dead_symbols");
    t["find_circular_dependencies"] = fields({{"cycles", list()}, {"level", nb::str("component")},
                                              {"total_count", zero}});
    t["analyze_impact"] = fields({{"fqn", empty}, {"direct_callers", list()}, {"transitive_callers", list()},
                                  {"affected_files", list()}, {"affected_components", list()},
                                  {"affected_tests", list()}, {"impact_score", nb::float_(0.0)},
                                  {"depth", zero}});
    t["get_duplicate_code"] = page("duplicate_groups");
    t["get_tests_for"] = fields({{"tests", list()}, {"total_count", zero}});
    t["get_code_for_test"] = fields({{"source_files", list()}, {"total_count", zero}});
    t["get_tool_performance_stats"] = fields({{"tools", list()}});
    t["store_understanding"] = fields({{"stored", no}, {"error", not_init}});
    t["recall_understanding"] = fields({{"found", no}, {"target", empty}, {"suggestion", not_init}});
    t["get_understanding_stats"] = fields({{"total", zero}, {"by_scope", map()}, {"offset", zero},
                                           {"has_more", no}, {"truncated", no}});
    t["invalidate_understanding"] = fields({{"invalidated", zero}, {"target", empty}, {"scope", empty}});
    return t;
}

}  // namespace

nb::dict empty_tool_responses() {
    // Leaked on purpose: nothing may be released after the interpreter ends.
    static PyObject* table = build_table().release().ptr();
    // Callers get the shared table itself. get_empty_response copies entries before handing them
    // out, so callers that change an answer must go through it.
    return nb::borrow<nb::dict>(table);
}

nb::dict get_empty_response(nb::handle tool_name) {
    // A name not in the table gives an empty object. An unhashable tool_name raises the lookup's
    // TypeError instead.
    nb::object entry = host::dict_get(empty_tool_responses(), tool_name);
    // The deep copy lets a caller change its answer without touching the table's lists and dicts
    // that later calls rely on.
    if (entry.is_valid()) return nb::borrow<nb::dict>(fresh_copy(entry));
    nb::dict error;
    // Any unlisted tool still gets a one-key error answer rather than a failure.
    error["error"] = kNotInitialized;
    return error;
}

}  // namespace dq::plaudet
