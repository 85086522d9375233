// Questions about one file or the index's public surface: file symbols, API endpoints, imports, dependencies.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The Symbols of the file at `path` (found by get_file_by_path) by start
// line; only the `kinds` given (when not empty), and without non-exported
// symbols and names that begin with "_" when `include_private` is false.
// [] without a statement when no file is found.
nb::list get_symbols_by_path(const Repository& repo, nb::handle path, nb::handle include_private, nb::handle kinds);

// An ApiEndpoint("GET", name, name, file path, start line) per exported
// function or method of the index, by file path and start line.
nb::list get_api_endpoints(const Repository& repo);

// Always raises NotImplementedError: external dependencies are not tracked.
nb::list get_external_dependencies(const Repository& repo);

// {"imports": [...], "external_dependencies": []} of the file at `path`:
// one {"name", "fqn", "line"[, "resolved_path"]} per imported FQN, from its
// earliest importing line, for targets in files of a source language or in
// no known file; "resolved_path" only with `resolve_internal` and a known
// target path. Both lists empty, without a statement, when no file is found.
nb::dict get_file_imports(const Repository& repo, nb::handle path, nb::handle resolve_internal);

}  // namespace dq::repository
