// Calls into the database wrapper, row access and record construction.
#include "repository/repository.hpp"

#include <string>

namespace dq::repository {

namespace {

PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw nb::python_error();
    return s;
}

constinit Text kExecute{"execute"};
constinit Text kExecutemany{"executemany"};
constinit Text kFetchone{"fetchone"};
constinit Text kFetchall{"fetchall"};
constinit Text kLastrowid{"lastrowid"};

// db.<method>(sql) or db.<method>(sql, params) when params is set.
nb::object call_db(const Repository& repo, Text& method, PyObject* sql, PyObject* params) {
    PyObject* args[3] = {repo.db.ptr(), sql, params};
    const size_t nargs = params ? 3 : 2;
    PyObject* result = PyObject_VectorcallMethod(method.get(), args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

nb::object call1(PyObject* callable, nb::handle arg) {
    PyObject* args[2] = {nullptr, arg.ptr()};
    PyObject* result = PyObject_Vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace

namespace field {
constinit Text id{"id"}, file_id{"file_id"}, name{"name"}, kind{"kind"}, fqn{"fqn"}, start_line{"start_line"},
    end_line{"end_line"}, signature{"signature"}, is_export{"is_export"}, docstring{"docstring"};
constinit Text path{"path"}, language{"language"}, content_hash{"content_hash"}, file_mtime{"file_mtime"},
    component_id{"component_id"}, indexed_at{"indexed_at"};
constinit Text source_id{"source_id"}, target_id{"target_id"}, layer{"layer"}, path_pattern{"path_pattern"};
}  // namespace field

PyObject* Text::get() {
    if (!str_) str_ = intern(text_);
    return str_;
}

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

nb::object execute(const Repository& repo, Sql sql, nb::handle params) {
    return call_db(repo, kExecute, sql.ptr(), params.ptr());
}

void executemany(const Repository& repo, Sql sql, nb::handle rows) {
    call_db(repo, kExecutemany, sql.ptr(), rows.ptr());
}

nb::object fetchone(const Repository& repo, Sql sql, nb::handle params) {
    return call_db(repo, kFetchone, sql.ptr(), params.ptr());
}

nb::object fetchall(const Repository& repo, Sql sql, nb::handle params) {
    return call_db(repo, kFetchall, sql.ptr(), params.ptr());
}

nb::object clamp(nb::handle value, long low, long high) {
    nb::int_ lo(low), hi(high);
    nb::object capped = compare(hi, value, Py_LT) ? nb::object(hi) : nb::borrow(value);
    return compare(capped, lo, Py_GT) ? capped : nb::object(lo);
}

nb::tuple values(std::initializer_list<nb::handle> items) {
    nb::tuple t = nb::steal<nb::tuple>(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!t.is_valid()) throw nb::python_error();
    Py_ssize_t i = 0;
    for (nb::handle item : items) PyTuple_SET_ITEM(t.ptr(), i++, item.inc_ref().ptr());
    return t;
}

nb::object lastrowid_or_zero(nb::handle cursor) {
    nb::object id = attr(cursor, kLastrowid);
    int truth = PyObject_IsTrue(id.ptr());
    if (truth < 0) throw nb::python_error();
    return truth ? id : nb::int_(0);
}

nb::object count_or_zero(nb::handle row) {
    if (row.is_none()) return nb::int_(0);
    return row_item(row, 0);
}

nb::object attr(nb::handle obj, Text& name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.get());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

nb::object call_method(nb::handle obj, Text& name) {
    PyObject* result = PyObject_CallMethodNoArgs(obj.ptr(), name.get());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

nb::object row_tuple(nb::handle row) {
    if (PyTuple_CheckExact(row.ptr())) return nb::borrow(row);
    PyObject* t = PySequence_Tuple(row.ptr());
    if (!t) throw nb::python_error();
    return nb::steal(t);
}

nb::object row_slice(nb::handle row, Py_ssize_t start, Py_ssize_t stop) {
    PyObject* part = PyTuple_CheckExact(row.ptr()) ? PyTuple_GetSlice(row.ptr(), start, stop)
                                                   : PySequence_GetSlice(row.ptr(), start, stop);
    if (!part) throw nb::python_error();
    return row_tuple(nb::steal(part));
}

nb::object row_item(nb::handle row, Py_ssize_t index) {
    PyObject* item = PySequence_GetItem(row.ptr(), index);
    if (!item) throw nb::python_error();
    return nb::steal(item);
}

nb::str in_list(const char* text, std::size_t count) {
    std::string sql = text + placeholders(count) + ')';
    return nb::str(sql.c_str(), sql.size());
}

nb::str in_json_list(const char* head, const char* list) {
    std::string sql = std::string(head) + list + ')';
    return nb::str(sql.c_str(), sql.size());
}

std::string placeholders(std::size_t count, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += separator;
        out += '?';
    }
    return out;
}

nb::tuple as_tuple(nb::handle items) {
    PyObject* t = PySequence_Tuple(items.ptr());
    if (!t) throw nb::python_error();
    return nb::steal<nb::tuple>(t);
}

nb::object json_dumps(nb::handle value, bool ensure_ascii, bool allow_nan) {
    static constexpr const char* kOptionList[] = {"ensure_ascii", "allow_nan"};
    static constinit FieldNames kOptions{kOptionList};
    PyObject* args[] = {nullptr, value.ptr(), ensure_ascii ? Py_True : Py_False, allow_nan ? Py_True : Py_False};
    PyObject* result = PyObject_Vectorcall(loaded().json_dumps, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           kOptions.get());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

nb::str json_list(nb::handle items) {
    PyObject* list = PySequence_List(items.ptr());
    if (!list) throw nb::python_error();
    nb::list values = nb::steal<nb::list>(list);
    nb::str nul("\x00", 1), soh("\x01"), nul_escape("\x01" "A"), soh_escape("\x01" "B");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        nb::object item = nb::borrow(PyList_GET_ITEM(values.ptr(), i));
        if (!PyUnicode_Check(item.ptr())) continue;
        const Py_ssize_t length = PyUnicode_GetLength(item.ptr());
        const Py_ssize_t at_nul = PyUnicode_FindChar(item.ptr(), 0, 0, length, 1);
        const Py_ssize_t at_soh = PyUnicode_FindChar(item.ptr(), 1, 0, length, 1);
        if (at_nul == -2 || at_soh == -2) throw nb::python_error();
        if (at_nul < 0 && at_soh < 0) continue;
        // U+0001 first, so that the escape of U+0000 is not escaped again.
        PyObject* escaped = PyUnicode_Replace(item.ptr(), soh.ptr(), soh_escape.ptr(), -1);
        if (!escaped) throw nb::python_error();
        nb::object step = nb::steal(escaped);
        escaped = PyUnicode_Replace(step.ptr(), nul.ptr(), nul_escape.ptr(), -1);
        if (!escaped) throw nb::python_error();
        if (PyList_SetItem(values.ptr(), i, escaped) < 0) throw nb::python_error();
    }
    return nb::borrow<nb::str>(json_dumps(values, false));
}

nb::tuple source_languages() { return as_tuple(loaded().source_languages); }

nb::object symbol_from_row(nb::handle row) { return call1(loaded().symbol_from_row, row_tuple(row)); }
nb::object file_from_row(nb::handle row) { return call1(loaded().file_from_row, row_tuple(row)); }
nb::object edge_from_row(nb::handle row) { return call1(loaded().edge_from_row, row_tuple(row)); }
nb::object component_from_row(nb::handle row) { return call1(loaded().component_from_row, row_tuple(row)); }

PyObject* FieldNames::get() {
    if (!tuple_) {
        nb::object t = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(count_)));
        if (!t.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < count_; ++i) {
            PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), intern(names_[i]));
        }
        tuple_ = t.release().ptr();
    }
    return tuple_;
}

nb::object call_by_name(PyObject* cls, const nb::object* values, FieldNames& names) {
    PyObject* kwnames = names.get();
    PyObject* args[16];
    const std::size_t n = names.size();
    if (n >= std::size(args)) throw nb::value_error("too many fields");
    args[0] = nullptr;
    for (std::size_t i = 0; i < n; ++i) args[i + 1] = values[i].ptr();
    PyObject* result = PyObject_Vectorcall(cls, args + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace dq::repository
