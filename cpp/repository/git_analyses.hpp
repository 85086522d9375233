// What the git-based analyses share: the reported branch, the symbols of a changed file, busiest-first order.
#pragma once

#include "host/result_map.hpp"
#include "repository/list_page.hpp"
#include "repository/repository.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace dq::repository {

// The branch a git-based result reports: `branch` itself unless it is None;
// for None, the output of run_git_command(repo_root, ["branch",
// "--show-current"]) stripped of white space, when that run exits with 0 and
// the text is not empty; None otherwise (failure, no git, detached head).
nb::object reported_branch(nb::handle run_git_command, nb::handle repo_root, nb::handle branch);

// [{"name", "kind", "fqn"}, ...] of the first `max` symbols of the indexed
// file at `path` whose kind equals one of `kinds`, in the order that
// get_symbols_by_file gives; a new [] when no file is found or its id is
// None or 0. One file lookup and at most one symbol query.
//   file_symbol_entries(repo, "src/a.py", kinds, 5)
nb::list file_symbol_entries(const Repository& repo, nb::handle path, std::span<PyObject* const> kinds,
                             std::size_t max);

// mapping.get("files", []): the file list of a commit or of a branch diff.
nb::object files_of(nb::handle mapping);

// Appends "total_count", "truncated", "has_more" (offset + the page's length
// < total) and "offset" to the keys of `result`, and returns what
// add_pagination_hint makes of the dict and the page's length.
nb::object paged_answer(host::ResultMap& result, const ListPage& page, nb::handle offset);

// The positions of `keys` from the highest key to the lowest, keys that
// compare equal in their own order: sorted(range(n), key=keys.__getitem__,
// reverse=True). Keys are compared with the host's "<"; an error raised by a
// comparison ends the sort and propagates.
std::vector<std::size_t> busiest_first(const std::vector<nb::object>& keys);

}  // namespace dq::repository
