// Related files: test, source, imported, configuration and companion files of one indexed file.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// {"path": path, "related": [...]} with at most 20 {"path", "relationship",
// "confidence"} maps, highest confidence first (ties in the `files` table's
// order), from comparing `path` with every indexed file by the rules that
// `relationship_types` turns on ("test", "import", "config", "companion";
// None for all). The rules read the normalised form of `path`, so every
// spelling of one file gets the same list; a row whose path normalises to
// that form is the file itself and is never listed. A path that names no
// indexed file gives {"error": "File not found: <path>", "related": []}.
// Statements: the lookup of `path`, one read of every indexed path and,
// with the import rule on, one grouped read of the files that `path`
// imports from, however many files the index holds.
nb::dict get_related_files(const Repository& repo, nb::handle path, nb::handle relationship_types);

}  // namespace dq::repository
