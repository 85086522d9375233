// Impact analysis: the callers of a symbol walked level by level, their files, components, tests and a score.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// ImpactAnalysis of the symbol `fqn`: its callers through "call" edges from
// symbols of source-language files, breadth first up to max(1, min(depth, 5))
// levels (each caller once, at its nearest level), the sorted distinct files,
// component names and (with include_tests) test files among them, and the
// score of calculate_impact_score. An unknown FQN gives empty lists, score
// 0.0 and the clamped depth. One callers statement per symbol walked.
nb::object analyze_impact(const Repository& repo, nb::handle fqn, nb::handle depth, nb::handle include_tests);

// Whether the path (a str) holds a test marker after lower-casing; see
// paths::is_test_path. Raises TypeError for anything but a str.
bool is_test_file(const Repository& repo, nb::handle file_path);

// The distinct names of the components of the files at `file_paths`, in the
// database's order; [] without a statement for an empty list.
nb::list get_components_for_files(const Repository& repo, nb::handle file_paths);

// round(min(0.6 * min(files / total, 1.0) + 0.4 * min(0.3 + 0.15 * log(components + 1), 1.0), 1.0), 3)
// with `total` the "files" count of get_stats() (1 when missing or 0); 0.0,
// without reading the statistics, when `affected_file_count` is 0.
nb::object calculate_impact_score(const Repository& repo, nb::handle affected_file_count,
                                  nb::handle affected_component_count);

}  // namespace dq::repository
