// Calls into the database wrapper, row access and record construction.
#include "repository/repository.hpp"

#include <string>

namespace dq::repository {

namespace {

using host::checked;

// db.<M>(sql) or db.<M>(sql, params) when params is set.
template <host::FixedText M>
nb::object call_db(const Repository& repo, PyObject* sql, PyObject* params) {
    // A null params calls the method with the SQL alone, so the wrapper's own default for its
    // parameters applies.
    return params ? host::call_method<M>(repo.db, sql, params) : host::call_method<M>(repo.db, sql);
}

nb::object call1(PyObject* callable, nb::handle arg) {
    // Slot 0 is left empty so that PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee use it, for
    // example for a bound self, without copying the arguments.
    PyObject* args[2] = {nullptr, arg.ptr()};
    return checked(PyObject_Vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace

PyObject* Text::get() {
    // The interned str is made on the first call and cached; later calls return the same pointer.
    if (!str_) str_ = host::intern(text_);
    return str_;
}

Loaded& loaded() {
    // A function-local static, so it is built on the first call and shared by every later one.
    static Loaded instance;
    return instance;
}

nb::object execute(const Repository& repo, Sql sql, nb::handle params) {
    return call_db<"execute">(repo, sql.ptr(), params.ptr());
}

void executemany(const Repository& repo, Sql sql, nb::handle rows) {
    call_db<"executemany">(repo, sql.ptr(), rows.ptr());
}

nb::object fetchone(const Repository& repo, Sql sql, nb::handle params) {
    return call_db<"fetchone">(repo, sql.ptr(), params.ptr());
}

nb::object fetchall(const Repository& repo, Sql sql, nb::handle params) {
    return call_db<"fetchall">(repo, sql.ptr(), params.ptr());
}

nb::object clamp(nb::handle value, long low, long high) {
    nb::int_ lo(low), hi(high);
    // Compares through the host, so a value that cannot be compared with an int raises. With low 0
    // and high 10: 50 gives 10, and -3 gives 0. A value equal to `low` is replaced by the int
    // `low`, because only a strictly greater value is kept.
    nb::object capped = compare(hi, value, Py_LT) ? nb::object(hi) : nb::borrow(value);
    return compare(capped, lo, Py_GT) ? capped : nb::object(lo);
}

nb::tuple values(std::initializer_list<nb::handle> items) {
    nb::tuple t = nb::borrow<nb::tuple>(checked(PyTuple_New(static_cast<Py_ssize_t>(items.size()))));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM steals a reference, so each item is increfed; the tuple then owns one
    // reference to each item.
    for (nb::handle item : items) PyTuple_SET_ITEM(t.ptr(), i++, item.inc_ref().ptr());
    return t;
}

nb::object lastrowid_or_zero(nb::handle cursor) {
    nb::object id = host::attr<"lastrowid">(cursor);
    // A falsy lastrowid (None or 0) becomes int 0.
    return host::truthy(id) ? id : nb::int_(0);
}

nb::object count_or_zero(nb::handle row) {
    // A None row, meaning fetchone found nothing, counts as 0; otherwise the first column is
    // returned as the host gave it.
    if (row.is_none()) return nb::int_(0);
    return row_item(row, 0);
}

nb::object row_tuple(nb::handle row) {
    // Exact tuples are returned as they are; other sequences, such as row objects or lists, are
    // converted by PySequence_Tuple.
    if (PyTuple_CheckExact(row.ptr())) return nb::borrow(row);
    return checked(PySequence_Tuple(row.ptr()));
}

nb::object row_slice(nb::handle row, Py_ssize_t start, Py_ssize_t stop) {
    // A slice of an exact tuple is already a tuple; a slice of any other sequence is converted by
    // row_tuple.
    return row_tuple(checked(PyTuple_CheckExact(row.ptr()) ? PyTuple_GetSlice(row.ptr(), start, stop)
                                                           : PySequence_GetSlice(row.ptr(), start, stop)));
}

nb::object row_item(nb::handle row, Py_ssize_t index) { return checked(PySequence_GetItem(row.ptr(), index)); }

nb::str sql_text(const std::string& sql) { return nb::str(sql.c_str(), sql.size()); }

nb::str in_list(const char* text, std::size_t count) { return sql_text(text + placeholders(count) + ')'); }

nb::str in_json_list(const char* head, const char* list) { return sql_text(std::string(head) + list + ')'); }

// Joins `count` question marks with the separator; count 0 gives an empty string, so in_list then
// closes an empty "()".
std::string placeholders(std::size_t count, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += separator;
        out += '?';
    }
    return out;
}

nb::tuple as_tuple(nb::handle items) { return nb::borrow<nb::tuple>(checked(PySequence_Tuple(items.ptr()))); }

nb::object json_dumps(nb::handle value, bool ensure_ascii, bool allow_nan) {
    static constexpr const char* kOptionList[] = {"ensure_ascii", "allow_nan"};
    // The keyword names ensure_ascii and allow_nan are interned once into a tuple held by the
    // static FieldNames.
    static constinit FieldNames kOptions{kOptionList};
    PyObject* args[] = {nullptr, value.ptr(), ensure_ascii ? Py_True : Py_False, allow_nan ? Py_True : Py_False};
    return checked(
        PyObject_Vectorcall(loaded().json_dumps, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kOptions.get()));
}

nb::str json_list(nb::handle items) {
    // Works on a list copy, so the caller's sequence is never changed; items that are not str are
    // passed to json.dumps untouched.
    nb::list values = nb::borrow<nb::list>(checked(PySequence_List(items.ptr())));
    nb::str nul("\x00", 1), soh("\x01"), nul_escape("\x01" "A"), soh_escape("\x01" "B");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        nb::object item = nb::borrow(PyList_GET_ITEM(values.ptr(), i));
        if (!PyUnicode_Check(item.ptr())) continue;
        const Py_ssize_t length = PyUnicode_GetLength(item.ptr());
        const Py_ssize_t at_nul = PyUnicode_FindChar(item.ptr(), 0, 0, length, 1);
        const Py_ssize_t at_soh = PyUnicode_FindChar(item.ptr(), 1, 0, length, 1);
        // PyUnicode_FindChar returns -2 on error and -1 when the character is absent.
        if (at_nul == -2 || at_soh == -2) throw nb::python_error();
        if (at_nul < 0 && at_soh < 0) continue;
        // U+0001 first, so that the escape of U+0000 is not escaped again.
        nb::object step = checked(PyUnicode_Replace(item.ptr(), soh.ptr(), soh_escape.ptr(), -1));
        nb::object escaped = checked(PyUnicode_Replace(step.ptr(), nul.ptr(), nul_escape.ptr(), -1));
        // PyList_SetItem steals the escaped string's reference and releases the old item.
        if (PyList_SetItem(values.ptr(), i, escaped.release().ptr()) < 0) throw nb::python_error();
    }
    // ensure_ascii is false, so non-ASCII text stays unescaped in the JSON.
    return nb::borrow<nb::str>(json_dumps(values, false));
}

nb::tuple source_languages() { return as_tuple(loaded().source_languages); }

// Each row becomes a tuple, which is passed as the only positional argument to the factory that
// loaded() holds.
nb::object symbol_from_row(nb::handle row) { return call1(loaded().symbol_from_row, row_tuple(row)); }
nb::object file_from_row(nb::handle row) { return call1(loaded().file_from_row, row_tuple(row)); }
nb::object edge_from_row(nb::handle row) { return call1(loaded().edge_from_row, row_tuple(row)); }
nb::object component_from_row(nb::handle row) { return call1(loaded().component_from_row, row_tuple(row)); }

PyObject* FieldNames::get() {
    if (!tuple_) {
        // Built on the first call from the interned names and kept from then on; later calls
        // return the same tuple.
        nb::object t = checked(PyTuple_New(static_cast<Py_ssize_t>(count_)));
        for (std::size_t i = 0; i < count_; ++i) {
            PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), host::intern(names_[i]));
        }
        tuple_ = t.release().ptr();
    }
    return tuple_;
}

nb::object call_by_name(PyObject* cls, const nb::object* values, FieldNames& names) {
    PyObject* kwnames = names.get();
    PyObject* args[16];
    const std::size_t n = names.size();
    // args holds 16 slots and slot 0 is reserved, so at most 15 fields fit; 16 or more raises
    // ValueError.
    if (n >= std::size(args)) throw nb::value_error("too many fields");
    args[0] = nullptr;
    for (std::size_t i = 0; i < n; ++i) args[i + 1] = values[i].ptr();
    // The argument count is 0 with the offset flag, so every value is passed as a keyword;
    // `values` must hold as many entries as `names`.
    return checked(PyObject_Vectorcall(cls, args + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

}  // namespace dq::repository
