// Reading the files of a repository without leaving its root.
//
// A stored path is read only when it names a regular file inside the root:
// a path that is absolute or carries a drive ("C:") or network ("//srv")
// prefix is refused by its form; one whose real path (every "..", every
// symbolic link resolved) lies outside the root's real path is refused
// after resolving; anything but a regular file (a directory, a FIFO, a
// device) is refused without being opened for reading, so nothing blocks:
//   read_confined("/repo", "src/a.py", out)   -> reads /repo/src/a.py
//   read_confined("/repo", "../etc/passwd", out) -> false
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dq::files {

// The real path of `root` (absolute, symbolic links resolved), or nothing
// when it does not exist or cannot be resolved.
std::optional<std::string> resolve_root(const std::string& root);

// Whether `stored` has the form of a path relative to the root: no leading
// "/" or "\" (which also rules out network prefixes) and no drive letter
// with its colon.
bool relative_form(std::string_view stored);

// The real path of the regular file that `stored` names under `real_root`
// (a result of resolve_root), or nothing when the rule above refuses it or
// nothing exists there.
std::optional<std::string> confined_path(const std::string& real_root, std::string_view stored);

// Reads the whole file that confined_path() accepts into `out` (its old
// content is replaced); false, with `out` unspecified, when the path is
// refused or opening or reading fails with an operating-system error.
bool read_confined(const std::string& real_root, std::string_view stored, std::string& out);

}  // namespace dq::files
