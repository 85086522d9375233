// Commit history, per-file change counts and the authors of a period.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

namespace dq::vornish {

namespace nb = nanobind;

// `git log --since=... -n<limit> --format=%H%x00%an%x00%ae%x00%at%x00%s --name-status [branch]`
// as a list of {hash, author, email, timestamp, message, files}; files are
// {path, change_type}. Empty when git fails or `branch` begins with "-".
nb::list get_recent_commits(nb::handle repo_root, nb::str since, std::optional<nb::str> branch, nb::handle limit);

// `git log --since=... --format= --numstat [branch]` summed per path:
// {path: {commits, additions, deletions}}. Binary files are left out.
nb::dict get_file_change_counts(nb::handle repo_root, nb::str since, std::optional<nb::str> branch);

// `git shortlog --since=... -sne HEAD` as a list of {name, email, commits},
// most commits first. HEAD is named so the child never reads a log from
// the host's standard input.
nb::list get_authors_for_period(nb::handle repo_root, nb::str since);

}  // namespace dq::vornish
