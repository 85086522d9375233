// The path filter's functions as the host calls them: text or path objects in.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::wendrell {

namespace nb = nanobind;

// Builds the three name sets as frozensets (kept for the life of the
// process) and returns them in the order ALWAYS_SKIP_DIRS,
// ALLOWED_HIDDEN_DIRS, GITHUB_ALLOWED_SUBDIRS.
nb::tuple make_name_sets();

// `dirname` must be a str: anything else fails with TypeError or
// AttributeError once a rule needs it as text. `parent_path` is None, a str
// (split by the host's rules) or an object with a `name` attribute.
bool should_skip_directory(nb::handle dirname, nb::handle parent_path);

// `path` is a str (split by the host's rules) or an object whose `parts`
// are texts; anything else fails with AttributeError.
bool should_skip_path(nb::handle path);

// (parts, name) of a text path under the POSIX or Windows rules, as
// PurePosixPath / PureWindowsPath give them; for tests on any host.
nb::tuple split_path_for_test(nb::handle path, bool windows);

}  // namespace dq::wendrell
