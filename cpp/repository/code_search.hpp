// Code search: line-by-line search of the indexed files' text on disk.
#pragma once

#include "repository/repository.hpp"

namespace dq::repository {

// search_code(query, is_regex, file_pattern, component, case_sensitive,
// context_lines, limit, offset, source_only): one page of matching lines of
// the indexed files (selected by path pattern, component and, with
// source_only, the exclusion of documentation files) read from under the
// repository root, db.db_path.parent.parent.parent. Returns the result dict
// (query, is_regex, matches, total_count, truncated, has_more, offset), or
// {"error": "Invalid regex pattern: ...", "matches": [], "total_count": 0}
// for a pattern that does not compile or that is too costly to match.
// Files that are missing, unreadable, not regular, outside the root, larger
// than files::kMaxFileBytes, or too large to hold are skipped; with the
// module's _CONFINE_BY_RESOLVING true, the same are skipped by judging each
// path in user space, as on a kernel without openat2. Errors of the wrapper
// propagate; another failure of the regex engine raises RuntimeError.
// Statements: the file statement, then one read of the symbols of each file
// that has a match on the page (those that span any of its page's lines),
// which gives every match the symbol _find_symbol_at_line gives it; where
// such a read holds a line value that is not an integer, that file's
// matches run _find_symbol_at_line's statement one by one.
nb::dict search_code(const Repository& repo, nb::handle query, nb::handle is_regex, nb::handle file_pattern,
                     nb::handle component, nb::handle case_sensitive, nb::handle context_lines, nb::handle limit,
                     nb::handle offset, nb::handle source_only);

// _find_symbol_at_line(file_id, line): {"name", "kind", "fqn"} of the
// symbol of the file with the smallest line span that holds `line` (both
// ends included), or None; among equal spans, the first in id order.
nb::object find_symbol_at_line(const Repository& repo, nb::handle file_id, nb::handle line);

}  // namespace dq::repository
