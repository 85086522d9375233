// Test mapping: the test files that reference a source file, and the source files a test file references.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// {"tests": [...], "total_count": n}: one {"path", "imported_symbols" (first
// 5), "symbols_count", "symbols_truncated"} per test file (by is_test_file)
// of a source language whose symbols reference, through "import" or "call"
// edges, a symbol of the file at `path` — or, with include_indirect, of any
// file that references it in turn — by path. The referencing files are found
// inside the one coverage statement, so their number meets no limit on bound
// parameters. {"tests": [], "total_count": 0}
// when no file is found. A symbol entry is {"fqn", "name", "import_line"}.
nb::dict get_tests_for(const Repository& repo, nb::handle path, nb::handle include_indirect);

// {"source_files": [...], "total_count": n}: one {"path", "imported_symbols"}
// per non-test file of a source language that the test file at `path`
// references, by path. A path without a test marker gives the empty answer
// with "error": "File does not appear to be a test file", without a lookup.
nb::dict get_code_for_test(const Repository& repo, nb::handle path);

}  // namespace dq::repository
