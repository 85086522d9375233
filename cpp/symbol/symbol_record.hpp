// The immutable record of one code element: ten Python values in fixed slots.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>

namespace dq::symbol {

namespace nb = nanobind;

enum Field : std::size_t {
    kId, kFileId, kName, kKind, kFqn, kStartLine, kEndLine, kSignature, kIsExport, kDocstring, kFieldCount
};

inline constexpr std::array<const char*, kFieldCount> kFieldNames = {
    "id", "file_id", "name", "kind", "fqn", "start_line", "end_line", "signature", "is_export", "docstring"};

struct SymbolRecord {
    std::array<nb::object, kFieldCount> fields;
};

// Builds a record from its ten values after the line checks: ValueError
// "start_line (S) must be <= end_line (E)" when start > end, otherwise
// "start_line must be >= 1, got S" when start < 1. Comparisons are Python's.
SymbolRecord make_symbol(std::array<nb::object, kFieldCount> fields);

// Fills the unset record at `self` with make_symbol(fields): the body of
// __init__ and __setstate__, whose line checks run Python code that may try
// to fill the same record again. Such a second fill, from any thread, raises
// TypeError "<operation>: this record is already being built" before it takes
// a value; the first one goes on. On any failure `self` stays unset.
void fill_symbol(SymbolRecord* self, std::array<nb::object, kFieldCount> fields, const char* operation);

// Symbol.from_row: exactly ten values by position, `is_export` turned into
// its truth value. ValueError for any other length, before reading a value.
SymbolRecord symbol_from_row(nb::handle row);

// len(f"{fqn} {kind}" + (f" {signature}" if signature else "")) // 4, at least 1.
Py_ssize_t token_count(const SymbolRecord& s);

// docstring is not None and docstring.endswith("...").
bool docstring_truncated(const SymbolRecord& s);

// Dataclass-style equality over the ten fields, in field order.
bool fields_equal(const SymbolRecord& a, const SymbolRecord& b);

// The ten fields as a tuple, in field order.
nb::tuple fields_tuple(const SymbolRecord& s);

// hash() of the tuple of the ten fields.
Py_hash_t fields_hash(const SymbolRecord& s);

// "Symbol(id=1, file_id=2, ...)" with repr() of each value.
nb::str symbol_repr(const SymbolRecord& s);

// __reduce__: (copyreg.__newobj__, (type(self),), the fields tuple), which
// copy, deepcopy and every pickle protocol take as a frozen dataclass's.
nb::tuple symbol_reduce(nb::pointer_and_handle<SymbolRecord> self);

// __setstate__ of an instance made by __new__: the fields tuple, line checks
// included. TypeError for any other state; an initialised record refuses it,
// and so does one whose fill is under way (see fill_symbol).
void symbol_setstate(SymbolRecord* self, nb::handle state);

// tp_traverse and tp_clear: a cycle that runs through a field is collected.
// Clearing leaves None in every field.
int symbol_traverse(PyObject* self, visitproc visit, void* arg);
int symbol_clear(PyObject* self);

}  // namespace dq::symbol
