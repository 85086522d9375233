// The understanding cache's store, recall, target parsing and freshness test.
#include "repository/understanding.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"
#include "repository/paths.hpp"

#include <algorithm>

namespace dq::repository {

using host::checked;
using host::contains;
using host::equals;
using host::interned;

namespace {

// Read before the replace, whose new row would otherwise start with a fresh creation time and a
// count of 0; store_understanding writes both values back.
constinit Text kSelectExisting{
    "SELECT access_count, created_at FROM ai_understanding WHERE scope = ? AND target_path = ?"};
constinit Text kInsertKeepingCreation{
    "INSERT OR REPLACE INTO ai_understanding (scope, target_path, understanding, source_hash, created_at, "
    "accessed_at, access_count) VALUES (?, ?, ?, ?, ?, datetime('now'), ?)"};
// Used when no creation time survives: there is no existing row, or its created_at is null or
// empty.
constinit Text kInsertNew{
    "INSERT OR REPLACE INTO ai_understanding (scope, target_path, understanding, source_hash, created_at, "
    "accessed_at, access_count) VALUES (?, ?, ?, ?, datetime('now'), datetime('now'), ?)"};
// The column order is relied on: index 0 (id) feeds kTouch, index 4 (source_hash) feeds the
// freshness test, and the whole row becomes the record.
constinit Text kSelectEntry{
    "SELECT id, scope, target_path, understanding, source_hash, created_at, accessed_at, access_count "
    "FROM ai_understanding WHERE scope = ? AND target_path = ?"};
// Keyed by the row id that kSelectEntry just read, so it touches exactly the entry being returned.
constinit Text kTouch{
    "UPDATE ai_understanding SET accessed_at = datetime('now'), access_count = access_count + 1 WHERE id = ?"};

// A "class" scope whose path lacks "::" is not a class target here, so it stores no hash and is
// always fresh.
bool is_class_target(nb::handle scope, nb::handle path) {
    return equals(scope, interned<"class">()) && contains(path, interned<"::">());
}

// path.split("::")[0] for a str that holds "::".
nb::object file_part(nb::handle path) {
    // Searches forward for the first "::", so "a.py::Outer::Inner" yields "a.py". A result of -2
    // signals a Python error.
    const Py_ssize_t at = PyUnicode_Find(path.ptr(), interned<"::">(), 0, PY_SSIZE_T_MAX, 1);
    if (at < 0) throw nb::python_error();
    return checked(PyUnicode_Substring(path.ptr(), 0, at));
}

// The content hash of the file indexed under `path`, or None.
nb::object indexed_hash(const Repository& repo, nb::handle path) {
    nb::object file = get_file_by_path(repo, path);
    return file.is_none() ? nb::none() : host::attr<"content_hash">(file);
}

// Whether the text after the last "/" or "\" of `path` (all of it when it
// has neither) holds a ".".
bool last_part_has_dot(nb::handle path) {
    // Direction -1 finds the last slash and the last backslash; -1 means absent, so start becomes
    // 0. For "pkg.v2/mod", the slash is at 6 and start is 7, and "mod" has no dot, so the result
    // is false.
    const Py_ssize_t length = PyUnicode_GetLength(path.ptr());
    const Py_ssize_t slash = PyUnicode_FindChar(path.ptr(), '/', 0, length, -1);
    const Py_ssize_t backslash = PyUnicode_FindChar(path.ptr(), '\\', 0, length, -1);
    if (slash == -2 || backslash == -2) throw nb::python_error();
    const Py_ssize_t start = std::max(slash, backslash) + 1;
    const Py_ssize_t dot = PyUnicode_FindChar(path.ptr(), '.', start, length, 1);
    if (dot == -2) throw nb::python_error();
    return dot >= 0;
}

struct Target {
    nb::object scope;
    nb::object path;
};

// The checks run in this order: the literal "project", then "::" in the raw text, then file, then
// module. The class path is normalised as a whole.
Target parse_target(const Repository& repo, nb::handle target) {
    if (equals(target, interned<"project">())) {
        return {nb::borrow(interned<"project">()), nb::borrow(interned<"project">())};
    }
    if (contains(target, interned<"::">())) return {nb::borrow(interned<"class">()), normalize_path(target)};
    nb::str path = normalize_path(target);
    // Short-circuit evaluation means the file lookup runs only when the last part has no dot.
    if (last_part_has_dot(path) || !get_file_by_path(repo, path).is_none()) {
        return {nb::borrow(interned<"file">()), std::move(path)};
    }
    return {nb::borrow(interned<"module">()), std::move(path)};
}

// The entry of a parsed target as its row, or None.
nb::object entry_row(const Repository& repo, const Target& target) {
    return fetchone(repo, kSelectEntry, values({target.scope, target.path}));
}

// AIUnderstanding.from_row(tuple(row), fresh=fresh).
nb::object understanding_record(const Repository& repo, const Target& target, nb::handle row) {
    // Index 4 is source_hash in kSelectEntry's column order.
    const bool fresh = check_understanding_freshness(repo, target.scope, target.path, row_item(row, 4));
    nb::object args[] = {row_tuple(row), nb::bool_(fresh)};
    // Slot 0 is the spare that PY_VECTORCALL_ARGUMENTS_OFFSET allows. The call has one positional
    // argument, and kwnames turns the second value into fresh=.
    PyObject* call[] = {nullptr, args[0].ptr(), args[1].ptr()};
    nb::object kwnames = nb::make_tuple(nb::handle(interned<"fresh">()));
    return checked(PyObject_Vectorcall(loaded().understanding_from_row, call + 1,
                                       1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.ptr()));
}

// The JSON text to store: NaN and Infinity are refused, since the encoder
// would write them as tokens that SQLite's JSON functions reject, and every
// later ordering by importance would fail on the entry.
nb::object stored_text(nb::handle understanding) {
    try {
        return json_dumps(understanding, true, false);
    } catch (nb::python_error& error) {
        // Only a ValueError is examined further; TypeError and every other error propagate
        // unchanged.
        if (!error.matches(PyExc_ValueError)) throw;
    }
    // The encoder's ValueError may be a circular reference, which may also lie
    // past a NaN: encoded as the host encodes, any error besides NaN is raised
    // as the host raises it.
    json_dumps(understanding);
    // This is reached only when the default encoding succeeded, so the first failure came from a
    // NaN or an infinity.
    host::raise_value_error(interned<"understanding must not contain NaN or Infinity: JSON has no such numbers">());
}

// Shared by recall and the read-only form. A missing entry returns None before any write.
nb::object read_entry(const Repository& repo, nb::handle target, bool record_access) {
    const Target parsed = parse_target(repo, target);
    nb::object row = entry_row(repo, parsed);
    if (row.is_none()) return row;
    // The touch runs after the row was fetched, and the record is built from that fetched row, so
    // it shows the earlier access time and count.
    if (record_access) execute(repo, kTouch, values({row_item(row, 0)}));
    return understanding_record(repo, parsed, row);
}

}  // namespace

nb::object store_understanding(const Repository& repo, nb::handle scope, nb::handle target_path,
                               nb::handle understanding) {
    // The import happens before any read, so a bad scope or a missing key fails without touching
    // the database.
    nb::object valid_scopes = host::import_from("dovra_quendel.models.ai_understanding", {"VALID_SCOPES"})[0];
    if (!contains(valid_scopes, scope.ptr())) {
        host::raise_value_error(checked(PyUnicode_FromFormat("Invalid scope: %U. Must be one of %U",
                                                             host::format(scope).ptr(),
                                                             host::format(valid_scopes).ptr())));
    }
    if (!contains(understanding, interned<"purpose">())) {
        host::raise_value_error(interned<"understanding must contain 'purpose' field">());
    }
    if (!contains(understanding, interned<"importance">())) {
        host::raise_value_error(interned<"understanding must contain 'importance' field">());
    }

    const bool project = equals(scope, interned<"project">());
    // The project target is stored exactly as given, without normalisation.
    nb::object path = project ? nb::borrow(target_path) : nb::object(normalize_path(target_path));
    nb::object source_hash = nb::none();
    // Only file scopes and class targets with "::" get a hash; module and project entries store
    // None.
    if (equals(scope, interned<"file">())) {
        source_hash = indexed_hash(repo, path);
    } else if (is_class_target(scope, path)) {
        source_hash = indexed_hash(repo, file_part(path));
    }

    nb::object existing = fetchone(repo, kSelectExisting, values({scope, path}));
    // A new entry starts at 0 accesses; a replaced one keeps its count.
    nb::object access_count = existing.is_none() ? nb::int_(0) : row_item(existing, 0);
    nb::object created_at = existing.is_none() ? nb::none() : row_item(existing, 1);
    // Encoded after the read: a value without a JSON form fails before any write.
    nb::object text = stored_text(understanding);
    // A null or empty created_at falls through to kInsertNew, which stamps now.
    nb::object cursor =
        host::truthy(created_at)
            ? execute(repo, kInsertKeepingCreation, values({scope, path, text, source_hash, created_at, access_count}))
            : execute(repo, kInsertNew, values({scope, path, text, source_hash, access_count}));
    return lastrowid_or_zero(cursor);
}

nb::object recall_understanding(const Repository& repo, nb::handle target) {
    return read_entry(repo, target, true);
}

nb::object get_understanding_readonly(const Repository& repo, nb::handle target) {
    return read_entry(repo, target, false);
}

nb::tuple parse_understanding_target(const Repository& repo, nb::handle target) {
    Target parsed = parse_target(repo, target);
    return nb::make_tuple(parsed.scope, parsed.path);
}

// A file entry with no stored hash falls to the final branch and is fresh even when its file is no
// longer indexed. A class entry goes stale once its file disappears, even with no stored hash.
bool check_understanding_freshness(const Repository& repo, nb::handle scope, nb::handle target_path,
                                   nb::handle source_hash) {
    if (equals(scope, interned<"file">()) && host::truthy(source_hash)) {
        nb::object file = get_file_by_path(repo, target_path);
        return !file.is_none() && equals(host::attr<"content_hash">(file), source_hash.ptr());
    }
    if (is_class_target(scope, target_path)) {
        nb::object file = get_file_by_path(repo, file_part(target_path));
        if (file.is_none()) return false;
        if (!host::truthy(source_hash)) return true;
        return equals(host::attr<"content_hash">(file), source_hash.ptr());
    }
    return true;
}

}  // namespace dq::repository
