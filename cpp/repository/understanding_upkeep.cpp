// The understanding cache's invalidation, statistics, related entries and clean-up.
#include "repository/understanding_upkeep.hpp"

#include "core/paths.hpp"
#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/paging.hpp"
#include "repository/paths.hpp"
#include "repository/understanding.hpp"

#include <string>
#include <utility>

namespace dq::repository {

using host::checked;
using host::contains;
using host::equals;
using host::interned;

namespace {

constinit Text kDeleteFile{"DELETE FROM ai_understanding WHERE scope = 'file' AND target_path = ?"};
constinit Text kDeleteClasses{"DELETE FROM ai_understanding WHERE scope = 'class' AND target_path LIKE ? ESCAPE '\\'"};
constinit Text kDeleteModule{"DELETE FROM ai_understanding WHERE scope = 'module' AND target_path = ?"};
constinit Text kDeleteBelow{"DELETE FROM ai_understanding WHERE target_path LIKE ? ESCAPE '\\'"};
constinit Text kDeleteStale{"DELETE FROM ai_understanding WHERE accessed_at < datetime('now', ?)"};

constexpr const char* kScopeStats =
    "SELECT scope, COUNT(*), AVG(access_count), MIN(accessed_at), MAX(accessed_at) FROM ai_understanding";
constexpr const char* kEntries =
    "SELECT scope, target_path, understanding, source_hash, access_count FROM ai_understanding";
// A stored text that is not valid JSON (an older or foreign writer's) ranks as
// an entry without importance: json_extract would fail the whole statement.
constexpr const char* kByImportance =
    "CASE CASE WHEN json_valid(understanding) THEN json_extract(understanding, '$.importance') END "
    "WHEN 'critical' THEN 1 WHEN 'high' THEN 2 WHEN 'medium' THEN 3 ELSE 4 END, access_count DESC";
constexpr const char* kByAccessCount = "access_count DESC, target_path ASC";
constexpr const char* kByTarget = "target_path ASC";

bool positive(nb::handle count) { return host::compare(count, nb::int_(0), Py_GT); }

nb::object deleted_rows(const Repository& repo, Text& statement, nb::handle value) {
    return host::attr<"rowcount">(execute(repo, statement, values({value})));
}

// The exact delete of the normalised path, then the prefix delete of
// `_escape_like_pattern(path) + suffix`; the sum of their counts, logged at
// debug level with `message` (count, path) when above 0.
nb::object invalidate(const Repository& repo, nb::handle raw_path, Text& exact, Text& prefix, PyObject* suffix,
                      const char* message) {
    nb::str path = normalize_path(raw_path);
    nb::object count = deleted_rows(repo, exact, path);
    nb::object pattern = checked(PyUnicode_Concat(escape_like_pattern(path).ptr(), suffix));
    count = host::add(count, deleted_rows(repo, prefix, pattern));
    if (positive(count)) {
        // A finished text, without format arguments.
        host::call_method<"debug">(loaded().logger,
                                   checked(PyUnicode_FromFormat(message, host::format(count).ptr(), path.ptr())));
    }
    return count;
}

// ", ".join(sorted(names)).
nb::object sorted_names(PyObject* names) {
    nb::object list = checked(PySequence_List(names));
    if (PyList_Sort(list.ptr()) < 0) throw nb::python_error();
    return checked(PyUnicode_Join(interned<", ">(), list.ptr()));
}

// ValueError "Invalid <what> '<value>'. Must be one of: <sorted names>".
[[noreturn]] void raise_not_one_of(const char* what, nb::handle value, PyObject* names) {
    host::raise_value_error(checked(PyUnicode_FromFormat("Invalid %s '%U'. Must be one of: %U", what,
                                                         host::format(value).ptr(), sorted_names(names).ptr())));
}

// round(value, 1), or the integer 0 for a mean of 0 or None.
nb::object rounded_mean(nb::handle mean) {
    if (!host::truthy(mean)) return nb::int_(0);
    nb::object digits = nb::int_(1);
    PyObject* args[] = {nullptr, mean.ptr(), digits.ptr()};
    return checked(PyObject_Vectorcall(loaded().round, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The stored understanding: json.loads of the text, {} for null or "" and
// for a text that does not decode, so that one bad entry lists as an entry
// without importance instead of failing the page.
nb::object decoded(nb::handle text) {
    if (!host::truthy(text)) return nb::dict();
    PyObject* value = PyObject_CallOneArg(loaded().json_loads, text.ptr());
    if (value) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_RecursionError)) {
        throw nb::python_error();
    }
    PyErr_Clear();
    return nb::dict();
}

// understanding.get(key, fallback) for a map; `fallback` for any other value
// (a stored text may decode to a list or a scalar).
nb::object member(nb::handle understanding, PyObject* key, PyObject* fallback) {
    if (!PyDict_Check(understanding.ptr())) return nb::borrow(fallback);
    return host::call_method<"get">(understanding, key, fallback);
}

// ValueError for a sort_by outside _VALID_SORT_BY, then for a scope_filter
// outside _VALID_SCOPES.
void check_choices(nb::handle sort_by, nb::handle scope_filter) {
    const Loaded& in = loaded();
    if (!contains(in.valid_sort_by, sort_by)) raise_not_one_of("sort_by", sort_by, in.valid_sort_by);
    if (!scope_filter.is_none() && !contains(in.valid_scopes, scope_filter)) {
        raise_not_one_of("scope", scope_filter, in.valid_scopes);
    }
}

// The condition that the statistics and the entry page share: " WHERE ..."
// (or nothing) and its values in placeholder order.
struct Filter {
    std::string where;
    nb::tuple values;
};

// A pattern that is not blank matches anywhere in the target path: LIKE
// lower-cased on both sides, or a case-sensitive GLOB; a scope filter that is
// set keeps one scope.
Filter entry_filter(nb::handle filter_pattern, nb::handle scope_filter, nb::handle case_insensitive) {
    std::string where;
    nb::list values;
    if (!filter_pattern.is_none() && host::truthy(host::call_method<"strip">(filter_pattern))) {
        if (host::truthy(case_insensitive)) {
            where = "LOWER(target_path) LIKE LOWER(?) ESCAPE '\\'";
            values.append(checked(PyUnicode_FromFormat("%%%U%%", escape_like(filter_pattern).ptr())));
        } else {
            where = "target_path GLOB ?";
            values.append(checked(PyUnicode_FromFormat("*%U*", escape_glob(filter_pattern).ptr())));
        }
    }
    if (host::truthy(scope_filter)) {
        where += where.empty() ? "scope = ?" : " AND scope = ?";
        values.append(scope_filter);
    }
    if (!where.empty()) where = " WHERE " + where;
    return Filter{std::move(where), as_tuple(values)};
}

// {scope: {"count", "avg_accesses", "oldest_access", "newest_access",
// "entries": []}} over the entries that pass the filter, scopes in the
// statement's order, and the sum of their counts.
std::pair<nb::dict, nb::object> scope_stats(const Repository& repo, const Filter& filter) {
    const nb::str sql = sql_text(kScopeStats + filter.where + " GROUP BY scope");
    nb::object rows = filter.values.size() ? fetchall(repo, sql, filter.values) : fetchall(repo, sql);
    nb::dict by_scope;
    nb::object total = nb::int_(0);
    for (nb::handle row : rows) {
        nb::object count = row_item(row, 1);
        nb::dict stats = host::ResultMap()
                             .set<"count">(count)
                             .set<"avg_accesses">(rounded_mean(row_item(row, 2)))
                             .set<"oldest_access">(row_item(row, 3))
                             .set<"newest_access">(row_item(row, 4))
                             .set<"entries">(nb::list())
                             .take();
        host::set_item(by_scope, row_item(row, 0), stats);
        total = host::add(total, count);
    }
    return {std::move(by_scope), std::move(total)};
}

// {"target", "importance", "access_count"[, "fresh"]} of one entry row.
nb::dict entry_map(const Repository& repo, nb::handle scope, nb::handle row, bool with_fresh) {
    nb::object target = row_item(row, 1);
    nb::object understanding = decoded(row_item(row, 2));
    host::ResultMap entry;
    entry.set<"target">(target)
        .set<"importance">(member(understanding, interned<"importance">(), interned<"medium">()))
        .set<"access_count">(row_item(row, 4));
    if (with_fresh) {
        entry.set<"fresh">(nb::bool_(check_understanding_freshness(repo, scope, target, row_item(row, 3))));
    }
    return entry.take();
}

// One page of the entries that pass the filter, in the order of `sort_by`,
// each appended to the entries of its scope in `by_scope` (an entry whose
// scope has no statistics is left out). Whether more entries follow.
bool add_entry_page(const Repository& repo, const Filter& filter, nb::handle sort_by, nb::handle limit,
                    nb::handle offset, nb::handle include_fresh, nb::handle by_scope) {
    const char* order = equals(sort_by, interned<"access_count">()) ? kByAccessCount
                        : equals(sort_by, interned<"target">())     ? kByTarget
                                                                    : kByImportance;
    const std::string sql = kEntries + filter.where + " ORDER BY " + order + " LIMIT ? OFFSET ?";
    Page page = fetch_page_rows(repo, sql_text(sql), filter.values, limit, offset);
    const bool with_fresh = host::truthy(include_fresh);
    for (nb::handle row : page.rows) {
        nb::object scope = row_item(row, 0);
        nb::dict entry = entry_map(repo, scope, row, with_fresh);
        nb::object stats = host::dict_get(by_scope, scope);
        if (!stats.is_valid()) continue;
        if (PyList_Append(host::item<"entries">(stats).ptr(), entry.ptr()) < 0) throw nb::python_error();
    }
    return page.truncated;
}

}  // namespace

nb::object invalidate_understanding(const Repository& repo, nb::handle target_path) {
    return invalidate(repo, target_path, kDeleteFile, kDeleteClasses, interned<"::%">(),
                      "Invalidated %U AI understanding entries for %U");
}

nb::object invalidate_understanding_for_module(const Repository& repo, nb::handle module_path) {
    return invalidate(repo, module_path, kDeleteModule, kDeleteBelow, interned<"/%">(),
                      "Invalidated %U AI understanding entries for module %U");
}

nb::str escape_like(nb::handle pattern) {
    const std::string text = host::utf8(pattern);
    return host::str_from_utf8(paths::escape_like_pattern(text));
}

nb::str escape_glob(nb::handle pattern) {
    const std::string text = host::utf8(pattern);
    return host::str_from_utf8(paths::escape_glob(text));
}

nb::dict get_understanding_stats(const Repository& repo, nb::handle limit, nb::handle offset, nb::handle filter_pattern,
                                 nb::handle scope_filter, nb::handle sort_by, nb::handle include_fresh,
                                 nb::handle case_insensitive) {
    check_choices(sort_by, scope_filter);
    const Filter filter = entry_filter(filter_pattern, scope_filter, case_insensitive);
    auto [by_scope, total] = scope_stats(repo, filter);
    nb::object has_more = nb::bool_(add_entry_page(repo, filter, sort_by, limit, offset, include_fresh, by_scope));
    return host::ResultMap()
        .set<"by_scope">(by_scope)
        .set<"total">(total)
        .set<"offset">(offset)
        .set<"limit">(limit)
        .set<"has_more">(has_more)
        .set<"truncated">(has_more)
        .take();
}

nb::list get_related_understanding(const Repository& repo, nb::handle target_path, nb::handle max_related) {
    nb::list related;
    nb::object entry = get_understanding_readonly(repo, target_path);
    if (entry.is_none()) return related;
    nb::object targets = member(host::attr<"understanding">(entry), interned<"related_to">(), Py_None);
    // Only a list names related targets, and only its texts are targets; an
    // item that is not one is skipped like a target without an entry.
    if (!PyList_Check(targets.ptr()) || !host::truthy(targets)) return related;
    for (nb::handle target : host::slice(targets, nb::handle(), max_related)) {
        if (!PyUnicode_Check(target.ptr())) continue;
        nb::object found = get_understanding_readonly(repo, target);
        if (found.is_none()) continue;
        nb::object understanding = host::attr<"understanding">(found);
        related.append(host::ResultMap()
                           .set_attr<"target", "target_path">(found)
                           .set_attr<"scope">(found)
                           .set_attr<"fresh">(found)
                           .set<"purpose">(member(understanding, interned<"purpose">(), Py_None))
                           .set<"importance">(member(understanding, interned<"importance">(), Py_None))
                           .take());
    }
    return related;
}

nb::object cleanup_stale_understanding(const Repository& repo, nb::handle max_age_days) {
    nb::object modifier = checked(PyUnicode_FromFormat("-%U days", host::format(max_age_days).ptr()));
    nb::object count = deleted_rows(repo, kDeleteStale, modifier);
    if (positive(count)) {
        host::call_method<"info">(
            loaded().logger,
            checked(PyUnicode_FromFormat("Cleaned up %U stale AI understanding entries", host::format(count).ptr())));
    }
    return count;
}

}  // namespace dq::repository
