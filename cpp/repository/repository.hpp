// Shared plumbing of the Repository operations: state, wrapper calls, rows and records.
//
// Every operation file includes this header. A statement is a `Text` with
// static storage (an interned Python str made on first use and kept for the
// life of the process), run through the database wrapper with its values as
// one tuple:
//   constinit Text kById{"SELECT ... FROM files WHERE id = ?"};
//   nb::object row = fetchone(repo, kById, nb::make_tuple(file_id));
//   return row.is_none() ? row : file_from_row(row);
// Errors of the wrapper, the cache and the records' constructors propagate
// unchanged as nb::python_error.
#pragma once

#include "host/py.hpp"
#include "host/py_ops.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

namespace dq::repository {

namespace nb = nanobind;

struct PlanFacts;  // plan_facts.hpp

// The Repository's state: the database wrapper and the query cache it made.
// Both are set by __init__ and never replaced. plan_facts holds what the
// symbol reads' probes learnt of the tables; made by the first probe.
struct Repository {
    nb::object db;
    nb::object query_cache;
    mutable std::shared_ptr<PlanFacts> plan_facts = nullptr;
};

// A statement text with static storage: made and interned on first use
// (host::intern, with the GIL held), never released, so it outlives the
// interpreter safely. The wrapper's statement cache then sees the very same
// str on every call. Names and keys use host::interned<"..."> instead.
class Text {
public:
    constexpr explicit Text(const char* text) : text_(text) {}
    PyObject* get();
    const char* c_str() const { return text_; }

private:
    const char* text_;
    PyObject* str_ = nullptr;
};

// What the module takes from its neighbours and the standard library at
// load, held for the life of the process. Filled by the module body.
struct Loaded {
    PyObject* symbol_from_row = nullptr;     // Symbol.from_row
    PyObject* file_from_row = nullptr;       // File.from_row
    PyObject* edge_from_row = nullptr;       // Edge.from_row
    PyObject* component_cls = nullptr;       // Component
    PyObject* component_from_row = nullptr;  // Component.from_row
    PyObject* query_cache_cls = nullptr;     // QueryCache
    PyObject* database_cls = nullptr;        // Database
    PyObject* datetime_cls = nullptr;        // datetime.datetime
    PyObject* logger = nullptr;              // the module's logger
    PyObject* component_info_cls = nullptr;  // the ComponentInfo record
    PyObject* reference_cls = nullptr;       // the Reference record
    PyObject* api_endpoint_cls = nullptr;    // the ApiEndpoint record
    PyObject* dead_symbol_cls = nullptr;     // the DeadSymbol record
    PyObject* circular_dependency_cls = nullptr;  // the CircularDependency record
    PyObject* impact_analysis_cls = nullptr;  // the ImpactAnalysis record
    PyObject* source_languages = nullptr;    // SOURCE_LANGUAGES
    PyObject* add_pagination_hint = nullptr;  // plaudet's add_pagination_hint
    PyObject* understanding_from_row = nullptr;  // AIUnderstanding.from_row
    PyObject* json_dumps = nullptr;          // json.dumps
    PyObject* json_loads = nullptr;          // json.loads
    PyObject* round = nullptr;               // builtins.round
    PyObject* valid_sort_by = nullptr;       // Repository._VALID_SORT_BY
    PyObject* valid_scopes = nullptr;        // Repository._VALID_SCOPES
    PyObject* namespace_ = nullptr;          // the module's __dict__, for switches read at each call
};
Loaded& loaded();

// Sets a slot of `loaded()` (see host::keep).
using host::keep;

// --- The database wrapper, called as the host calls it ------------------

// A statement text: a static Text or a str built for one call (sql_text).
class Sql {
public:
    Sql(Text& text) : ptr_(text.get()) {}
    Sql(nb::handle str) : ptr_(str.ptr()) {}
    PyObject* ptr() const { return ptr_; }

private:
    PyObject* ptr_;
};

// db.execute / executemany / fetchone / fetchall. A statement without
// placeholders is passed alone (params left out); one with placeholders is
// passed with its tuple of values.
nb::object execute(const Repository& repo, Sql sql, nb::handle params = nb::handle());
void executemany(const Repository& repo, Sql sql, nb::handle rows);
nb::object fetchone(const Repository& repo, Sql sql, nb::handle params = nb::handle());
nb::object fetchall(const Repository& repo, Sql sql, nb::handle params = nb::handle());

// Builds the parameter tuple of every item first (an item that fails stops
// the batch before anything is written), then runs one executemany.
template <class Build>
void executemany_built(const Repository& repo, Sql sql, nb::handle items, Build build) {
    nb::list rows;
    for (nb::handle item : items) rows.append(build(item));
    executemany(repo, sql, rows);
}

// A tuple of statement values. The values of a braced list are evaluated
// left to right, so attribute reads happen in placeholder order:
//   values({host::attr<"language">(file), host::attr<"content_hash">(file)})
nb::tuple values(std::initializer_list<nb::handle> items);

// cursor.lastrowid, or 0 when that is None or 0.
nb::object lastrowid_or_zero(nb::handle cursor);

// The first value of a COUNT row, or 0 when no row came (row is None).
nb::object count_or_zero(nb::handle row);

// a <op> b with the host's comparison (op is Py_LT, Py_EQ, ...).
using host::compare;

// max(low, min(value, high)), comparing as the host's min and max do: the
// value itself comes back when it lies within the bounds.
nb::object clamp(nb::handle value, long low, long high);

// --- Rows -----------------------------------------------------------------

// tuple(row); an exact tuple is returned as it is.
nb::object row_tuple(nb::handle row);

// tuple(row[start:stop]).
nb::object row_slice(nb::handle row, Py_ssize_t start, Py_ssize_t stop);

// row[index].
nb::object row_item(nb::handle row, Py_ssize_t index);

// A statement built for this call, as the str the wrapper takes.
nb::str sql_text(const std::string& sql);

// `count` "?" joined by `separator`: placeholders(3, ", ") == "?, ?, ?".
std::string placeholders(std::size_t count, const char* separator = ",");

// `text` followed by `count` "?" joined by "," and a closing ")":
// in_list("... IN (", 3) == "... IN (?,?,?)".
nb::str in_list(const char* text, std::size_t count);

// tuple(items), for any iterable.
nb::tuple as_tuple(nb::handle items);

// json.dumps(value, ensure_ascii=..., allow_nan=...); the host's defaults are
// true for both. Errors of the encoder propagate.
nb::object json_dumps(nb::handle value, bool ensure_ascii = true, bool allow_nan = true);

// A caller's list of any length as ONE statement value, so that no list
// meets the database's limit on bound parameters. json_list(items) is the
// JSON array text of the items; a statement reads it back as the right side
// of an IN, with kListValues for an integer key column (which no text
// matches) and kListTexts for a text column, and binds it to that one "?":
//   fetchall(repo, in_json_list("... WHERE id IN (", kListValues), nb::make_tuple(json_list(ids)))
// The rows are those of an IN list with one "?" per item: duplicates match
// once, and a text column compares a number as its text. Texts holding
// U+0000 or U+0001 are escaped, since SQLite's JSON strings end at U+0000;
// kListTexts undoes the escape. An item without a JSON form raises the
// encoder's TypeError.
nb::str json_list(nb::handle items);
inline constexpr const char* kListValues = "SELECT value FROM json_each(?)";
inline constexpr const char* kListTexts =
    "SELECT replace(replace(CAST(value AS TEXT), char(1) || 'A', char(0)), char(1) || 'B', char(1)) "
    "FROM json_each(?)";

// `head` followed by `list` (kListValues or kListTexts) and ")".
nb::str in_json_list(const char* head, const char* list);

// The entries of SOURCE_LANGUAGES, read at this call, in iteration order.
nb::tuple source_languages();

// [make(row) for row in rows], for any iterable of rows.
template <class Make>
nb::list map_rows(nb::handle rows, Make make) {
    nb::list out;
    if (PyList_CheckExact(rows.ptr())) {
        // The size is read on every step: nothing may index past the end.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.ptr()); ++i) {
            nb::object row = nb::borrow(PyList_GET_ITEM(rows.ptr(), i));
            nb::object item = make(row);
            if (PyList_Append(out.ptr(), item.ptr()) < 0) throw nb::python_error();
        }
        return out;
    }
    for (nb::handle row : rows) out.append(make(row));
    return out;
}

// --- Records --------------------------------------------------------------
// Each row is passed to the record's from_row as a tuple of its values.

nb::object symbol_from_row(nb::handle row);
nb::object file_from_row(nb::handle row);
nb::object edge_from_row(nb::handle row);
nb::object component_from_row(nb::handle row);

// Field names for records built by keyword: a tuple of interned str made
// on first use and kept for the life of the process.
//   constexpr const char* kNames[] = {"id", "name"};
//   constinit FieldNames kFields{kNames};
class FieldNames {
public:
    template <std::size_t N>
    constexpr explicit FieldNames(const char* const (&names)[N]) : names_(names), count_(N) {}
    PyObject* get();
    std::size_t size() const { return count_; }

private:
    const char* const* names_;
    std::size_t count_;
    PyObject* tuple_ = nullptr;
};

// cls(**dict(zip(names, values))): `values` holds names.size() objects.
nb::object call_by_name(PyObject* cls, const nb::object* values, FieldNames& names);

}  // namespace dq::repository
