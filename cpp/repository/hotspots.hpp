// Hotspots: the files, or components, that changed most often in a period of git history.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// {"since", "branch", "group_by", "hotspots", "total_count", "truncated",
// "has_more", "offset"[, "hint"]} from vornish's get_file_change_counts for
// `since` and `branch`, most commits first, ties in order of first
// appearance. A file entry is {"name": path, "type": "file", "commits",
// "additions", "deletions", "component" (its component's name or None),
// "risk_score": min(1.0, commits / 20)}; with `group_by` == "component" the
// entries are {"name", "type": "component", "commits", "additions",
// "deletions", "files", "risk_score": min(1.0, commits / 50)} summed over the
// files of each component ("unknown" for paths that are not indexed or have
// no component). "branch" as get_recent_changes reports it. Git failures
// give an empty answer; bad time specs and database errors raise.
nb::object get_hotspots(const Repository& repo, nb::handle repo_root, nb::handle since, nb::handle branch,
                        nb::handle group_by, nb::handle limit, nb::handle offset);

}  // namespace dq::repository
