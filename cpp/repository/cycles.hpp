// Circular dependencies between components or files, through strongly connected components.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// find_circular_dependencies: _find_component_cycles() when `level` ==
// "component", else _find_file_cycles().
nb::list find_circular_dependencies(const Repository& repo, nb::handle level);

// A CircularDependency(nodes, type="component") per strongly connected
// component of more than one member in the graph of get_component_dependencies().
nb::list find_component_cycles(const Repository& repo);

// The same over the graph of the stored edges between different file paths,
// type "file": an arc from the path of an edge's source symbol's file to
// that of its target's, arcs in edge id order. Reads the files, then the
// edges in slices of ids (_FILE_CYCLE_SLICE_ROWS edges each), joined to
// their symbols by SQLite or, once a slice shows that the pairs of files
// barely repeat, mapped through the symbols read in id order; so a change
// made by another connection in between can show in part. Ids that are not
// integers match nothing.
nb::list find_file_cycles(const Repository& repo);

// _tarjan_scc(graph): every strongly connected component of `graph` (a dict
// from node to a set, or any iterable, of successors), single nodes
// included, as lists of the graph's own node objects: a key object for a
// node that is a key, else the first element seen for it. Starts are tried
// in key order, successors in their set's iteration order, each collection
// read as it was before the lookups of its members ran any host code;
// components come in completion order, members root last. Raises TypeError for an
// unhashable node or a successor collection that cannot be iterated.
nb::list tarjan_scc(const Repository& repo, nb::handle graph);

}  // namespace dq::repository
