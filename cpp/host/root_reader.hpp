// The reader of a repository root's files for a root given as a path object.
#pragma once

#include "core/confined_file.hpp"
#include "host/py.hpp"

#include <memory>

namespace dq::host {

// A reader of the files under `root` (a str, bytes or path-like object),
// resolved to its real path, or nothing when the root does not resolve.
// Every reader of file text takes its way from the repository module's
// _CONFINE_BY_RESOLVING, read at each call as the host reads a global:
// true judges every path in user space, as on a kernel without openat2
// (for tests, and for sandboxes that mishandle the call). Raises what
// os.fsencode raises for `root`, or the import's error.
std::unique_ptr<files::RootReader> root_reader(nb::handle root);

}  // namespace dq::host
