// Definitions: the stored symbols of a bare name, each with a confidence, best first.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// [(Symbol, confidence)] of the symbols named exactly `name`. Confidence:
// 0.5, + 0.2 when exported, + 0.3 when its file's stored path equals
// `context_file` as passed, + 0.15 when its file has the component of the
// file that get_file_by_path(context_file) finds; summed in this order as
// doubles and capped at 1.0. Sorted by confidence, descending and stable,
// over the statement's order (exported first, then by file path).
nb::list find_definition(const Repository& repo, nb::handle name, nb::handle context_file);

}  // namespace dq::repository
