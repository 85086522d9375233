// Branch diff: one page of the files that differ between two branches, with their main symbols.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The dict that vornish's get_branch_diff(repo_root, base_branch=...,
// head_branch=...) builds, completed in place: returned unchanged when it
// holds "error"; otherwise its "files" cut to files[offset:offset + limit],
// each file map of the page given "symbols" (up to five function and class
// entries {"name", "kind", "fqn"}, [] for paths not indexed) when
// `include_symbols`, and "total_count", "truncated", "has_more" (both
// offset + limit < total) and "offset" appended, then the paging hint.
nb::object get_branch_diff(const Repository& repo, nb::handle repo_root, nb::handle base_branch,
                           nb::handle head_branch, nb::handle include_symbols, nb::handle limit, nb::handle offset);

}  // namespace dq::repository
