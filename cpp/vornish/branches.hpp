// The default branch of a repository and the diff between two branches.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

namespace dq::vornish {

namespace nb = nanobind;

// The branch after the last "/" of refs/remotes/origin/HEAD, else "main" or
// "master" when that branch exists, else "main". Never fails on git's account.
nb::str get_default_branch(nb::handle repo_root);

// {base_branch, head_branch, files_changed, commit_count, files} for the
// range base...head ({path, additions, deletions} per file, binary files
// with 0 and 0), retrying the diff with "origin/" before the base; the same
// with a "note" when base and head are equal; {error} when it cannot be had.
nb::dict get_branch_diff(nb::handle repo_root, std::optional<nb::str> base_branch,
                         std::optional<nb::str> head_branch);

}  // namespace dq::vornish
