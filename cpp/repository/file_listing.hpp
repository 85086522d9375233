// File listing: a page of indexed files filtered by path prefix, wildcard pattern and component.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// (entries, total, truncated, error). Entries are {"path", "language",
// "component"[, "symbol_count"]} in path order. Without "?" and "[" in the
// pattern, SQL filters and pages; with them, a broader LIKE narrows the rows
// and the wildcard rules of the host's fnmatch.fnmatchcase, on lower-cased
// texts, decide, and the page is cut in memory. A prefix that normalises to
// "." lists the whole repository. A malformed pattern gives ([], 0, False,
// "INVALID_PATTERN: ...") without a statement.
nb::tuple list_indexed_files(const Repository& repo, nb::handle path_prefix, nb::handle pattern,
                             nb::handle component, nb::handle include_stats, nb::handle limit,
                             nb::handle offset);

// The pattern's bracket error text, or None (see dq::wildcard::validate_brackets).
nb::object validate_fnmatch_pattern(const Repository& repo, nb::handle pattern);

// The broad LIKE pattern of a wildcard pattern (see dq::paths::glob_to_sql_like).
nb::str glob_to_sql_like(const Repository& repo, nb::handle pattern);

// The pattern for exact matching (see dq::paths::normalize_fnmatch_pattern).
nb::str normalize_fnmatch_pattern(const Repository& repo, nb::handle pattern);

}  // namespace dq::repository
