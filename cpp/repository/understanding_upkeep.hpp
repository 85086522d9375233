// Upkeep of the understanding cache: invalidation by path, statistics, related entries, clean-up by age.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// Deletes the file entry of the normalised path and the class entries whose
// stored path begins with it followed by "::" (LIKE: ASCII letters in any
// case). Returns the number of rows deleted; a count above 0 is logged at
// debug level.
nb::object invalidate_understanding(const Repository& repo, nb::handle target_path);

// Deletes the module entry of the normalised path and every entry of any
// scope below it ("<path>/" prefix, LIKE as above). Returns the number of
// rows deleted, logged at debug level when above 0.
nb::object invalidate_understanding_for_module(const Repository& repo, nb::handle module_path);

// _escape_like: "\" doubled, then "%" and "_" escaped by "\" (ESCAPE '\').
// _escape_glob: "[", "*" and "?" put in brackets, for a literal GLOB match.
// TypeError for a non-str.
nb::str escape_like(nb::handle pattern);
nb::str escape_glob(nb::handle pattern);

// {"by_scope", "total", "offset", "limit", "has_more", "truncated"}: per-scope
// counts, mean accesses and access-time range of the entries that match the
// filters, and one page of entry maps ({"target", "importance",
// "access_count"[, "fresh"]}) in the order of `sort_by`, each under its
// scope. A stored text that is not a JSON map counts as one without
// importance (listed as "medium"). ValueError for a sort_by outside
// _VALID_SORT_BY, then for a scope_filter outside _VALID_SCOPES, before any
// statement runs.
nb::dict get_understanding_stats(const Repository& repo, nb::handle limit, nb::handle offset,
                                 nb::handle filter_pattern, nb::handle scope_filter, nb::handle sort_by,
                                 nb::handle include_fresh, nb::handle case_insensitive);

// Up to `max_related` maps {"target", "scope", "fresh", "purpose",
// "importance"} of the entries named by the first `max_related` targets of
// the target's "related_to" that have one; [] when the target has no entry
// or names none. Only a list names targets, and only its texts count; an
// item that is no text is skipped and not replaced. Reads without recording
// any access.
nb::list get_related_understanding(const Repository& repo, nb::handle target_path, nb::handle max_related);

// Deletes the entries last stored or recalled more than `max_age_days` days
// ago (datetime('now', '-N days')); returns how many, logged at info level
// when above 0.
nb::object cleanup_stale_understanding(const Repository& repo, nb::handle max_age_days);

}  // namespace dq::repository
