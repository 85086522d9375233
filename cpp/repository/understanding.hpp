// The understanding cache: storing and recalling what an agent worked out about a target.
//
// An entry is one row of `ai_understanding`, keyed by scope ("file",
// "class", "module", "project") and stored target path. Targets other than
// the project's are kept in the form of _normalize_path; a class target is
// "<file path>::<class name>".
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Stores `understanding` (a map with "purpose" and "importance") as the JSON
// text of the host's json.dumps, replacing an entry of the same scope and
// stored path but keeping its creation time and access count. File and
// class entries carry the content hash of their indexed file, when found.
// Returns the new row id, or 0. ValueError for a scope outside
// dovra_quendel.models.ai_understanding.VALID_SCOPES (imported at each
// call) or a missing key, before anything is read or written; ValueError
// for a NaN or an infinity anywhere in the map, before anything is written,
// unless the map has no JSON text for another reason: then the encoder's own
// error, as json.dumps raises it ("Circular reference detected", TypeError).
nb::object store_understanding(const Repository& repo, nb::handle scope, nb::handle target_path,
                               nb::handle understanding);

// The AIUnderstanding of the target with its freshness, or None. Recall
// then sets the entry's access time to now and adds one to its access
// count (the record shows the values from before); the read-only form
// writes nothing.
nb::object recall_understanding(const Repository& repo, nb::handle target);
nb::object get_understanding_readonly(const Repository& repo, nb::handle target);

// (scope, stored path) of a target text: "project" is the project; a text
// with "::" a class; a path whose last part holds "." or that names an
// indexed file a file; anything else a module. TypeError for a non-str.
nb::tuple parse_understanding_target(const Repository& repo, nb::handle target);

// Whether an entry is still fresh: a file entry with a stored hash while its
// file is indexed with that hash; a class entry while the file part of its
// target is indexed and, when it has a stored hash, holds that hash; every
// other entry always.
bool check_understanding_freshness(const Repository& repo, nb::handle scope, nb::handle target_path,
                                   nb::handle source_hash);

}  // namespace dq::repository
