// Recent changes: the files changed in a period of git history, busiest first, one page at a time.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// {"since", "branch", "commit_count", "files_changed", "files", "total_count",
// "truncated", "has_more", "offset"[, "hint"]} over the newest 500 commits
// that vornish's get_recent_commits reads for `since` and `branch`. Each
// file entry is {"path", "commits", "change_types", "symbols"}, in order of
// commit count, highest first, ties in order of first appearance (newest
// commit first). "symbols" is None unless `include_symbols`; then the 100
// busiest files share 200 class, function, method and interface entries
// evenly (200 // their number each). "branch" is `branch`, or for None the
// current branch that git names (None when it names none). Git failures give
// an empty answer; bad time specs and database errors raise.
nb::object get_recent_changes(const Repository& repo, nb::handle repo_root, nb::handle since, nb::handle branch,
                              nb::handle include_symbols, nb::handle limit, nb::handle offset);

}  // namespace dq::repository
