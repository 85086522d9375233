// Validation, sizing and value semantics of the symbol record.
#include "symbol/symbol_record.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace dq::symbol {

namespace {

Py_ssize_t text_length(nb::handle obj) {
    nb::str s = host::format(obj);
    return PyUnicode_GET_LENGTH(s.ptr());
}

// Marks a record as being filled for as long as it lives. A mark per record,
// not per thread: a comparison may hand the GIL to another thread, which
// must be refused as well. Only touched with the GIL held.
class FillMark {
public:
    FillMark(const SymbolRecord* target, const char* operation) : target_(target) {
        if (std::find(filling().begin(), filling().end(), target) != filling().end()) {
            std::string msg = operation;
            msg += ": this record is already being built";
            throw nb::type_error(msg.c_str());
        }
        filling().push_back(target);
    }
    ~FillMark() { filling().erase(std::find(filling().begin(), filling().end(), target_)); }
    FillMark(const FillMark&) = delete;
    FillMark& operator=(const FillMark&) = delete;

private:
    // Records nest only as deep as comparisons call constructors: a few at most.
    static std::vector<const SymbolRecord*>& filling() {
        static std::vector<const SymbolRecord*> records;
        return records;
    }

    const SymbolRecord* target_;
};

}  // namespace

SymbolRecord make_symbol(std::array<nb::object, kFieldCount> fields) {
    const nb::object& start = fields[kStartLine];
    const nb::object& end = fields[kEndLine];
    // The order test comes first: (0, -1) reports the order, not the minimum.
    if (host::compare(start, end, Py_GT)) {
        std::string msg = "start_line (";
        msg += host::utf8(host::format(start));
        msg += ") must be <= end_line (";
        msg += host::utf8(host::format(end));
        msg += ")";
        throw nb::value_error(msg.c_str());
    }
    // Leaked on purpose: nothing may be released after the interpreter ends.
    static PyObject* one = PyLong_FromLong(1);
    if (host::compare(start, one, Py_LT)) {
        std::string msg = "start_line must be >= 1, got ";
        msg += host::utf8(host::format(start));
        throw nb::value_error(msg.c_str());
    }
    return SymbolRecord{std::move(fields)};
}

void fill_symbol(SymbolRecord* self, std::array<nb::object, kFieldCount> fields, const char* operation) {
    // Without the mark a second fill would complete first and this one would
    // then be built over it, and the values it held never released.
    FillMark mark(self, operation);
    SymbolRecord record = make_symbol(std::move(fields));
    new (self) SymbolRecord(std::move(record));
}

SymbolRecord symbol_from_row(nb::handle row) {
    const std::size_t n = nb::len(row);
    if (n != kFieldCount) {
        std::string msg = "Symbol.from_row requires exactly 10 elements, got " + std::to_string(n);
        throw nb::value_error(msg.c_str());
    }
    std::array<nb::object, kFieldCount> fields;
    if (PyTuple_CheckExact(row.ptr())) {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            fields[i] = nb::borrow(PyTuple_GET_ITEM(row.ptr(), static_cast<Py_ssize_t>(i)));
        }
    } else {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            fields[i] = host::checked(PySequence_GetItem(row.ptr(), static_cast<Py_ssize_t>(i)));
        }
    }
    fields[kIsExport] = nb::bool_(host::truthy(fields[kIsExport]));
    return make_symbol(std::move(fields));
}

Py_ssize_t token_count(const SymbolRecord& s) {
    Py_ssize_t length = text_length(s.fields[kFqn]) + 1 + text_length(s.fields[kKind]);
    const nb::object& sig = s.fields[kSignature];
    if (host::truthy(sig)) length += 1 + text_length(sig);
    Py_ssize_t tokens = length / 4;
    return tokens < 1 ? 1 : tokens;
}

bool docstring_truncated(const SymbolRecord& s) {
    const nb::object& doc = s.fields[kDocstring];
    if (doc.is_none()) return false;
    if (PyUnicode_Check(doc.ptr())) {
        const Py_ssize_t r = PyUnicode_Tailmatch(doc.ptr(), host::interned<"...">(), 0, PY_SSIZE_T_MAX, 1);
        if (r < 0) throw nb::python_error();
        return r == 1;
    }
    return host::truthy(host::call_method<"endswith">(doc, host::interned<"...">()));
}

bool fields_equal(const SymbolRecord& a, const SymbolRecord& b) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (!host::equals(a.fields[i], b.fields[i])) return false;
    }
    return true;
}

nb::tuple fields_tuple(const SymbolRecord& s) {
    nb::tuple tuple = nb::borrow<nb::tuple>(host::checked(PyTuple_New(kFieldCount)));
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), s.fields[i].inc_ref().ptr());
    }
    return tuple;
}

Py_hash_t fields_hash(const SymbolRecord& s) {
    Py_hash_t h = PyObject_Hash(fields_tuple(s).ptr());
    if (h == -1 && PyErr_Occurred()) throw nb::python_error();
    return h;
}

nb::str symbol_repr(const SymbolRecord& s) {
    std::string out = "Symbol(";
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i) out += ", ";
        out += kFieldNames[i];
        out += "=";
        out += host::utf8(nb::repr(s.fields[i]));
    }
    out += ")";
    return host::str_from_utf8(out);
}

nb::tuple symbol_reduce(nb::pointer_and_handle<SymbolRecord> self) {
    // Leaked on purpose, like the other constants of this file.
    static PyObject* newobj = host::import_attr("copyreg", "__newobj__").release().ptr();
    // Made empty first and filled by __setstate__, so that copy and pickle
    // keep a cycle that runs through a field, as they do for the host's records.
    return nb::make_tuple(nb::handle(newobj), nb::make_tuple(self.h.type()), fields_tuple(*self.p));
}

void symbol_setstate(SymbolRecord* self, nb::handle state) {
    if (!PyTuple_CheckExact(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != kFieldCount) {
        throw nb::type_error("Symbol state must be a tuple of 10 values");
    }
    std::array<nb::object, kFieldCount> fields;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        fields[i] = nb::borrow(PyTuple_GET_ITEM(state.ptr(), static_cast<Py_ssize_t>(i)));
    }
    fill_symbol(self, std::move(fields), "Symbol.__setstate__()");
}

int symbol_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // An instance made by __new__ holds no fields until __setstate__ has run.
    if (!nb::inst_ready(self)) return 0;
    for (const nb::object& field : nb::inst_ptr<SymbolRecord>(self)->fields) Py_VISIT(field.ptr());
    return 0;
}

int symbol_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    // None, not null: the rest of a collected cycle may still read the record.
    for (nb::object& field : nb::inst_ptr<SymbolRecord>(self)->fields) field = nb::none();
    return 0;
}

}  // namespace dq::symbol
