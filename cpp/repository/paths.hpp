// The module's path functions at the Python boundary.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// The text form of a path argument: a str as it is, an os.PathLike through
// os.fspath. TypeError for anything else (bytes paths included).
nb::str path_text(nb::handle path);

// _normalize_path(path): the index's stored form of a str or os.PathLike
// (see dq::paths::normalize_path). Returns `path` itself when it is a str
// already in that form.
nb::str normalize_path(nb::handle path);

// _glob_to_like(pattern) and _escape_like_pattern(path): str in, str out;
// TypeError when the argument is not a str.
nb::str glob_to_like(nb::handle pattern);
nb::str escape_like_pattern(nb::handle path);

}  // namespace dq::repository
