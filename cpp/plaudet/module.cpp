// Module `plaudet`: the shapes of the MCP tools' answers.
#include "plaudet/empty_responses.hpp"
#include "plaudet/pagination.hpp"
#include "plaudet/result_builders.hpp"
#include "plaudet/understanding_responses.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;

// Binds a builder under its own name with the signature text the stubs show;
// the builders themselves take any object.
#define DQ_BUILDER(name, params, ...) \
    m.def(#name, name, nb::sig("def " #name "(" params ") -> dict[str, typing.Any]"), __VA_ARGS__)
// Parameter text shared by the symbol builders, joined to the rest by literal concatenation:
// DQ_SYMBOL ", file_path: str | None = None" becomes "symbol: dovra_quendel.models.Symbol,
// file_path: str | None = None" inside nb::sig, which only sets the shown signature and checks no
// types.
#define DQ_SYMBOL "symbol: dovra_quendel.models.Symbol"

// Every parameter below is marked .none() so that None reaches the C++ functions instead of being
// refused by nanobind's argument check; the builders then decide per key whether None is stored,
// dropped or replaced.
NB_MODULE(plaudet, m) {
    using namespace dq::plaudet;
    // Shown as the module's __doc__.
    m.doc() = "Response builders for MCP tool results.";
    // Shared default for optional parameters; builders with KeyUnlessNone drop the key when this
    // default is left in place.
    nb::object none = nb::none();

    // Paginated responses and hints
    m.def("add_pagination_hint", &add_pagination_hint, "response"_a, "items_count"_a.none(),
          "Add a paging hint to a result map whose has_more is true; returns the same map.");
    // items_key is keyword-only. With items=[a, b], total_count=10 and offset=0, has_more is 0 + 2
    // < 10, so the result gains the hint "Showing 2 of 10. Use offset/limit to paginate.".
    m.def("build_paginated_response", &build_paginated_response, "items"_a.none(), "total_count"_a.none(),
          "offset"_a.none(), nb::kw_only(), "items_key"_a.none() = "items",
          "Wrap one page of items with its paging keys and hint.");
    // Each call builds a new dict and a new empty list, so a caller may append to the result.
    m.def("build_empty_paginated_response", &build_empty_paginated_response, "items_key"_a.none() = "items",
          "A paginated response with no items.");
    // The named fields are collected as kwargs and copied in the order given, after "error".
    m.def("build_error_response", &build_error_response, "error"_a.none(), "kwargs"_a,
          "A result map whose first key is error, followed by the named fields.");

    // Tool result builders: entries read from records
    DQ_BUILDER(build_symbol_search_result, DQ_SYMBOL ", file_path: str | None = None",
               "symbol"_a.none(), "file_path"_a.none() = none,
               "A symbol entry of search results.");
    // "found" is set first, so it leads the key order.
    DQ_BUILDER(build_symbol_full_details, DQ_SYMBOL ", file_path: str | None = None",
               "symbol"_a.none(), "file_path"_a.none() = none,
               "The full details of one symbol, with found set to True.");
    // Has no file parameter because the caller already knows the file.
    DQ_BUILDER(build_file_symbol, DQ_SYMBOL,
               "symbol"_a.none(),
               "A symbol entry of a file's symbol list (no file key).");
    // A false file_path, None or "", is stored as "", while component_name is stored as given,
    // None included.
    DQ_BUILDER(build_api_endpoint, DQ_SYMBOL ", file_path: str | None = None, component_name: str | None = None",
               "symbol"_a.none(), "file_path"_a.none() = none, "component_name"_a.none() = none,
               "An API endpoint entry; file is the empty text when no path is given.");
    // file_path and confidence have no default and must be passed, though file_path may be None.
    DQ_BUILDER(build_definition_result, DQ_SYMBOL ", file_path: str | None, confidence: float",
               "symbol"_a.none(), "file_path"_a.none(), "confidence"_a.none(),
               "A definition entry with its confidence.");
    // Same shape as a search entry, with similarity in place of the docstring fields.
    DQ_BUILDER(build_similar_symbol, DQ_SYMBOL ", file_path: str | None, similarity: float",
               "symbol"_a.none(), "file_path"_a.none(), "similarity"_a.none(),
               "A similar-symbol entry with its similarity.");
    // The record's file_path attribute is stored under "file".
    DQ_BUILDER(build_reference, "reference: dovra_quendel.storage.repository.Reference",
               "reference"_a.none(),
               "A reference entry.");
    // Both counts are read from the record as they are, not computed here.
    DQ_BUILDER(build_component, "component: dovra_quendel.storage.repository.ComponentInfo",
               "component"_a.none(),
               "A component entry with its file and symbol counts.");

    // Tool result builders: plain values
    DQ_BUILDER(build_index_status_response,
               "status: str, health: str, branch: str | None, progress: int, files_indexed: int = 0, "
               "symbols_indexed: int = 0, last_updated: str | None = None, errors_count: int = 0",
               "status"_a.none(), "health"_a.none(), "branch"_a.none(), "progress"_a.none(),
               "files_indexed"_a.none() = 0, "symbols_indexed"_a.none() = 0, "last_updated"_a.none() = none,
               "errors_count"_a.none() = 0,
               "The index status answer.");
    // All three keys are always present.
    DQ_BUILDER(build_dependency, "source: str, target: str, count: int",
               "source"_a.none(), "target"_a.none(), "count"_a.none(),
               "A component dependency entry.");
    // Arguments fill keys by position, so caller_fqn lands in "fqn" and file_path lands in "file".
    DQ_BUILDER(build_caller, "caller_fqn: str, file_path: str | None, line: int, depth: int",
               "caller_fqn"_a.none(), "file_path"_a.none(), "line"_a.none(), "depth"_a.none(),
               "A caller entry.");
    // signature is KeyIfTrue, so both None and "" leave the key out.
    DQ_BUILDER(build_dead_code_result,
               "fqn: str, name: str, kind: str, file: str | None, line: int, signature: str | None = None",
               "fqn"_a.none(), "name"_a.none(), "kind"_a.none(), "file"_a.none(), "line"_a.none(),
               "signature"_a.none() = none,
               "A dead-code entry; signature only when non-empty.");
    // Only None drops a key, so symbol_count=0 is kept as 0.
    DQ_BUILDER(build_file_info, "path: str, component: str | None = None, symbol_count: int | None = None",
               "path"_a.none(), "component"_a.none() = none, "symbol_count"_a.none() = none,
               "A file listing entry; component and symbol_count only when not None.");
    // An empty names list is kept, because only None drops it.
    DQ_BUILDER(build_file_import, "module: str, names: list[str] | None = None, resolved_path: str | None = None",
               "module"_a.none(), "names"_a.none() = none, "resolved_path"_a.none() = none,
               "A file import entry; names and resolved_path only when not None.");
    // relationship_type is stored under the key "type".
    DQ_BUILDER(build_related_file, "path: str, relationship_type: str, confidence: float | None = None",
               "path"_a.none(), "relationship_type"_a.none(), "confidence"_a.none() = none,
               "A related-file entry; confidence only when not None.");
    // context_before=[] and None both leave their key out.
    DQ_BUILDER(build_code_match,
               "file: str, line: int, content: str, context_before: list[str] | None = None, "
               "context_after: list[str] | None = None",
               "file"_a.none(), "line"_a.none(), "content"_a.none(), "context_before"_a.none() = none,
               "context_after"_a.none() = none,
               "A code search match; context lists only when non-empty.");
    // last_commit="" and symbols_changed=[] are dropped, while commit_count=0 stays.
    DQ_BUILDER(build_recent_change,
               "file: str, change_type: str, commit_count: int, last_commit: str | None = None, "
               "symbols_changed: list[str] | None = None",
               "file"_a.none(), "change_type"_a.none(), "commit_count"_a.none(), "last_commit"_a.none() = none,
               "symbols_changed"_a.none() = none,
               "A recently changed file; last_commit and symbols_changed only when non-empty.");
    // author_count=0 and complexity_score=0.0 are kept, because only None drops these keys.
    DQ_BUILDER(build_hotspot,
               "path: str, change_count: int, author_count: int | None = None, "
               "complexity_score: float | None = None",
               "path"_a.none(), "change_count"_a.none(), "author_count"_a.none() = none,
               "complexity_score"_a.none() = none,
               "A churn hotspot; author_count and complexity_score only when not None.");
    // additions and deletions default to 0 and are always stored.
    DQ_BUILDER(build_branch_diff_file,
               "file: str, status: str, additions: int = 0, deletions: int = 0, "
               "symbols_affected: list[str] | None = None",
               "file"_a.none(), "status"_a.none(), "additions"_a.none() = 0, "deletions"_a.none() = 0,
               "symbols_affected"_a.none() = none,
               "A file of a branch diff; symbols_affected only when non-empty.");
    // Every key is plain Key, so file=None and line=None appear as None in the node.
    DQ_BUILDER(build_type_hierarchy_node,
               "fqn: str, name: str, kind: str, file: str | None = None, line: int | None = None, depth: int = 0",
               "fqn"_a.none(), "name"_a.none(), "kind"_a.none(), "file"_a.none() = none, "line"_a.none() = none,
               "depth"_a.none() = 0,
               "A node of a type hierarchy.");
    // cycle_type is stored under the key "type".
    DQ_BUILDER(build_circular_dependency, "nodes: list[str], cycle_type: str",
               "nodes"_a.none(), "cycle_type"_a.none(),
               "One dependency cycle.");
    // All eight arguments are required and stored as given, lists included.
    DQ_BUILDER(build_impact_analysis,
               "fqn: str, direct_callers: list[dict[str, typing.Any]], "
               "transitive_callers: list[dict[str, typing.Any]], affected_files: list[str], "
               "affected_components: list[str], affected_tests: list[str], impact_score: float, depth: int",
               "fqn"_a.none(), "direct_callers"_a.none(), "transitive_callers"_a.none(), "affected_files"_a.none(),
               "affected_components"_a.none(), "affected_tests"_a.none(), "impact_score"_a.none(),
               "depth"_a.none(),
               "The impact analysis answer.");
    // symbols_imported is dropped when it is empty or None.
    DQ_BUILDER(build_test_coverage, "test_file: str, source_file: str, symbols_imported: list[str] | None = None",
               "test_file"_a.none(), "source_file"_a.none(), "symbols_imported"_a.none() = none,
               "A test-to-source entry; symbols_imported only when non-empty.");
    // clear_existing is always stored, False by default.
    DQ_BUILDER(build_force_reindex_response, "status: str, message: str, clear_existing: bool = False",
               "status"_a.none(), "message"_a.none(), "clear_existing"_a.none() = false,
               "The forced reindex answer.");
    // tool_name is stored under the key "tool"; error_count defaults to 0 and is always present.
    DQ_BUILDER(build_tool_performance_stat,
               "tool_name: str, call_count: int, avg_ms: float, min_ms: float, max_ms: float, "
               "p95_ms: float, error_count: int = 0",
               "tool_name"_a.none(), "call_count"_a.none(), "avg_ms"_a.none(), "min_ms"_a.none(),
               "max_ms"_a.none(), "p95_ms"_a.none(), "error_count"_a.none() = 0,
               "One tool's latency statistics.");

    // Understanding responses
    DQ_BUILDER(build_store_understanding_response,
               "stored: bool, id: int | None = None, scope: str | None = None, target: str | None = None, "
               "message: str | None = None, error: str | None = None",
               "stored"_a.none(), "id"_a.none() = none, "scope"_a.none() = none, "target"_a.none() = none,
               "message"_a.none() = none, "error"_a.none() = none,
               "The store answer: the entry's details when stored, else the error.");
    // The nb::kw_only() here matches the "*" in the signature text, so only found and target can
    // be passed by position.
    DQ_BUILDER(build_recall_understanding_response,
               "found: bool, target: str, *, fresh: bool | None = None, scope: str | None = None, "
               "understanding: dict[str, typing.Any] | None = None, cached_at: str | None = None, "
               "access_count: int | None = None, warning: str | None = None, "
               "related_understanding: list[dict[str, typing.Any]] | None = None, suggestion: str | None = None",
               "found"_a.none(), "target"_a.none(), nb::kw_only(), "fresh"_a.none() = none,
               "scope"_a.none() = none, "understanding"_a.none() = none, "cached_at"_a.none() = none,
               "access_count"_a.none() = none, "warning"_a.none() = none,
               "related_understanding"_a.none() = none, "suggestion"_a.none() = none,
               "The recall answer: the cached entry when found, else the suggestion.");
    // A hint is added only when has_more is true. Its count sums the "entries" lists of each scope
    // in by_scope, so a by_scope whose values are not mappings raises.
    DQ_BUILDER(build_understanding_stats_response,
               "total: int, by_scope: dict[str, typing.Any], offset: int = 0, has_more: bool = False, "
               "truncated: bool = False",
               "total"_a.none(), "by_scope"_a.none(), "offset"_a.none() = 0, "has_more"_a.none() = false,
               "truncated"_a.none() = false,
               "The statistics answer, with a hint when more entries remain.");
    // error is dropped when it is None or "".
    DQ_BUILDER(build_invalidate_understanding_response,
               "invalidated: int, target: str, scope: str, error: str | None = None",
               "invalidated"_a.none(), "target"_a.none(), "scope"_a.none(), "error"_a.none() = none,
               "The invalidation answer; error only when non-empty.");

    // Answers while no repository is open
    m.attr("EMPTY_TOOL_RESPONSES") = empty_tool_responses();
    // An unhashable tool_name such as a list raises TypeError. The result is a fresh deep copy, so
    // callers may modify it.
    DQ_BUILDER(get_empty_response, "tool_name: str",
               "tool_name"_a.none(),
               "A fresh copy of the tool's answer while no repository is open, or the not-initialized error.");
}
