// The map shapes of the MCP tools' results and of the entries of their lists.
#pragma once

#include "host/result_map.hpp"

#include <nanobind/nanobind.h>

namespace dq::plaudet {

namespace nb = nanobind;

// Every builder returns a new dict with its keys in the order shown and the
// given objects stored as they are (no conversion, no copy).

// -- entries read from records --------------------------------------------
// Fields are read by attribute just before their key is added, so any object
// with those fields serves; a missing field raises AttributeError.
// Symbol fields read: fqn, name, kind, start_line, end_line, signature,
// is_export, docstring, docstring_truncated.

// fqn, name, kind, file (file_path), line (start_line), signature, docstring, docstring_truncated
nb::dict build_symbol_search_result(nb::handle symbol, nb::handle file_path);
// found (True), fqn, name, kind, file (file_path), start_line, end_line, signature,
// is_export, docstring, docstring_truncated
nb::dict build_symbol_full_details(nb::handle symbol, nb::handle file_path);
// fqn, name, kind, line (start_line), end_line, signature, is_export, docstring, docstring_truncated
nb::dict build_file_symbol(nb::handle symbol);
// fqn, name, kind, file (file_path if true, else ""), line (start_line), signature,
// component (component_name)
nb::dict build_api_endpoint(nb::handle symbol, nb::handle file_path, nb::handle component_name);
// fqn, name, kind, file (file_path), start_line, end_line, signature, confidence
nb::dict build_definition_result(nb::handle symbol, nb::handle file_path, nb::handle confidence);
// fqn, name, kind, file (file_path), line (start_line), signature, similarity
nb::dict build_similar_symbol(nb::handle symbol, nb::handle file_path, nb::handle similarity);
// file (file_path), line, context, caller_symbol, usage_type
nb::dict build_reference(nb::handle reference);
// name, layer, path_pattern, file_count, symbol_count (id is not read)
nb::dict build_component(nb::handle component);

// -- results of plain values ----------------------------------------------
// Each argument fills the key at its position; KeyUnlessNone leaves the key
// out for None, KeyIfTrue for any false value (None, 0, "", []).

using host::Key;
using host::KeyIfTrue;
using host::KeyUnlessNone;
using host::map_of;

inline constexpr auto build_index_status_response =
    &map_of<Key<"status">, Key<"health">, Key<"branch">, Key<"progress">, Key<"files_indexed">,
            Key<"symbols_indexed">, Key<"last_updated">, Key<"errors_count">>;
inline constexpr auto build_dependency = &map_of<Key<"source">, Key<"target">, Key<"count">>;
// (caller_fqn, file_path, line, depth)
inline constexpr auto build_caller = &map_of<Key<"fqn">, Key<"file">, Key<"line">, Key<"depth">>;
inline constexpr auto build_dead_code_result =
    &map_of<Key<"fqn">, Key<"name">, Key<"kind">, Key<"file">, Key<"line">, KeyIfTrue<"signature">>;
inline constexpr auto build_file_info =
    &map_of<Key<"path">, KeyUnlessNone<"component">, KeyUnlessNone<"symbol_count">>;
inline constexpr auto build_file_import =
    &map_of<Key<"module">, KeyUnlessNone<"names">, KeyUnlessNone<"resolved_path">>;
// (path, relationship_type, confidence)
inline constexpr auto build_related_file = &map_of<Key<"path">, Key<"type">, KeyUnlessNone<"confidence">>;
inline constexpr auto build_code_match =
    &map_of<Key<"file">, Key<"line">, Key<"content">, KeyIfTrue<"context_before">, KeyIfTrue<"context_after">>;
inline constexpr auto build_recent_change =
    &map_of<Key<"file">, Key<"change_type">, Key<"commit_count">, KeyIfTrue<"last_commit">,
            KeyIfTrue<"symbols_changed">>;
inline constexpr auto build_hotspot =
    &map_of<Key<"path">, Key<"change_count">, KeyUnlessNone<"author_count">, KeyUnlessNone<"complexity_score">>;
inline constexpr auto build_branch_diff_file =
    &map_of<Key<"file">, Key<"status">, Key<"additions">, Key<"deletions">, KeyIfTrue<"symbols_affected">>;
inline constexpr auto build_type_hierarchy_node =
    &map_of<Key<"fqn">, Key<"name">, Key<"kind">, Key<"file">, Key<"line">, Key<"depth">>;
// (nodes, cycle_type)
inline constexpr auto build_circular_dependency = &map_of<Key<"nodes">, Key<"type">>;
inline constexpr auto build_impact_analysis =
    &map_of<Key<"fqn">, Key<"direct_callers">, Key<"transitive_callers">, Key<"affected_files">,
            Key<"affected_components">, Key<"affected_tests">, Key<"impact_score">, Key<"depth">>;
inline constexpr auto build_test_coverage =
    &map_of<Key<"test_file">, Key<"source_file">, KeyIfTrue<"symbols_imported">>;
inline constexpr auto build_force_reindex_response = &map_of<Key<"status">, Key<"message">, Key<"clear_existing">>;
// (tool_name, call_count, avg_ms, min_ms, max_ms, p95_ms, error_count)
inline constexpr auto build_tool_performance_stat =
    &map_of<Key<"tool">, Key<"call_count">, Key<"avg_ms">, Key<"min_ms">, Key<"max_ms">, Key<"p95_ms">,
            Key<"error_count">>;

}  // namespace dq::plaudet
