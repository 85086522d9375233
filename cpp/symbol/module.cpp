// Module `symbol`: the Symbol record and the SymbolKind declaration.
#include "symbol/symbol_record.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;
using dq::symbol::SymbolRecord;

namespace {

// Every argument arrives as a plain Python object, None allowed, so the binding converts and
// checks no type; only the line checks inside fill_symbol can reject the values.
void symbol_init(SymbolRecord* self, nb::object id, nb::object file_id, nb::object name, nb::object kind,
                 nb::object fqn, nb::object start_line, nb::object end_line, nb::object signature,
                 nb::object is_export, nb::object docstring) {
    // The brace list must follow the Field enum order, since the record's slots, getters and repr
    // are all indexed by it; the operation text prefixes the TypeError raised if a line comparison
    // re-enters this same record.
    dq::symbol::fill_symbol(self,
        {std::move(id), std::move(file_id), std::move(name), std::move(kind), std::move(fqn),
         std::move(start_line), std::move(end_line), std::move(signature), std::move(is_export),
         std::move(docstring)},
        "Symbol.__init__()");
}

// One getter per slot, chosen at compile time by the Field index; it returns a new reference to
// the stored value, and with no setter registered each property stays read-only.
template <std::size_t I>
nb::object field(const SymbolRecord& s) { return s.fields[I]; }

// Equality as a frozen dataclass has it: only a record of the very same class
// compares; anything else, a subclass included, is left to the other side.
nb::object fields_compare(nb::pointer_and_handle<SymbolRecord> self, nb::handle other, bool equal) {
    // Exact type identity, not isinstance: returning NotImplemented lets Python try the reflected
    // method of the other operand and, if that also declines, fall back to identity for == and to
    // non-identity for !=.
    if (!other.type().is(self.h.type())) return nb::borrow(Py_NotImplemented);
    // One routine serves both operators: for two records with equal fields, __eq__ yields true ==
    // true, so True, and __ne__ yields true == false, so False.
    return nb::bool_(dq::symbol::fields_equal(*self.p, nb::cast<const SymbolRecord&>(other)) == equal);
}

// Registering tp_traverse and tp_clear lets the cyclic collector see and break reference cycles
// that pass through a record's fields; the zero entry ends the slot list.
PyType_Slot gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&dq::symbol::symbol_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&dq::symbol::symbol_clear)},
    {0, nullptr},
};

}  // namespace

NB_MODULE(symbol, m) {
    using namespace dq::symbol;
    m.doc() = "Symbol entity representing a code element.";

    nb::object literal = nb::module_::import_("typing").attr("Literal");
    // Only a typing annotation used by the signatures below; nothing here checks a record's kind
    // against these ten strings.
    m.attr("SymbolKind") = literal[nb::make_tuple("class", "function", "method", "variable", "constant",
                                                   "interface", "module", "enum", "type", "file")];

    // The defaults mirror the signature text: signature and docstring None, is_export False; here
    // is_export is stored as given, while from_row turns it into its truth value.
    nb::class_<SymbolRecord>(m, "Symbol", "A code element extracted from a source file.", nb::type_slots(gc_slots))
        .def("__init__", &symbol_init,
             nb::sig("def __init__(self, id: int | None, file_id: int, name: str, kind: SymbolKind, fqn: str, "
                     "start_line: int, end_line: int, signature: str | None = None, is_export: bool = False, "
                     "docstring: str | None = None) -> None"),
             "id"_a.none(), "file_id"_a.none(), "name"_a.none(), "kind"_a.none(),
             "fqn"_a.none(), "start_line"_a.none(), "end_line"_a.none(), "signature"_a.none() = nb::none(),
             "is_export"_a.none() = false, "docstring"_a.none() = nb::none())
        .def_prop_ro("id", &field<kId>, nb::for_getter(nb::sig("def id(self) -> int | None")))
        .def_prop_ro("file_id", &field<kFileId>, nb::for_getter(nb::sig("def file_id(self) -> int")))
        .def_prop_ro("name", &field<kName>, nb::for_getter(nb::sig("def name(self) -> str")))
        .def_prop_ro("kind", &field<kKind>, nb::for_getter(nb::sig("def kind(self) -> SymbolKind")))
        .def_prop_ro("fqn", &field<kFqn>, nb::for_getter(nb::sig("def fqn(self) -> str")))
        .def_prop_ro("start_line", &field<kStartLine>, nb::for_getter(nb::sig("def start_line(self) -> int")))
        .def_prop_ro("end_line", &field<kEndLine>, nb::for_getter(nb::sig("def end_line(self) -> int")))
        .def_prop_ro("signature", &field<kSignature>, nb::for_getter(nb::sig("def signature(self) -> str | None")))
        .def_prop_ro("is_export", &field<kIsExport>, nb::for_getter(nb::sig("def is_export(self) -> bool")))
        .def_prop_ro("docstring", &field<kDocstring>, nb::for_getter(nb::sig("def docstring(self) -> str | None")))
        .def("token_count", &token_count, "Estimated token count of the symbol's summary.")
        .def_prop_ro("docstring_truncated", &docstring_truncated,
                     "Whether the docstring was cut short during extraction.")
        .def_static("from_row", &symbol_from_row, nb::sig("def from_row(row: collections.abc.Sequence[typing.Any]) -> Symbol"), "row"_a, "Build a Symbol from a ten-column symbols row.")
        .def("__eq__",
             [](nb::pointer_and_handle<SymbolRecord> self, nb::handle other) {
                 // The lambdas take a pointer-and-handle so fields_compare can read both the C++
                 // record and the Python type of self without a second cast.
                 return fields_compare(self, other, true);
             }, nb::sig("def __eq__(self, other: object) -> bool"), "other"_a.none())
        .def("__ne__",
             [](nb::pointer_and_handle<SymbolRecord> self, nb::handle other) {
                 return fields_compare(self, other, false);
             }, nb::sig("def __ne__(self, other: object) -> bool"), "other"_a.none())
        .def("__hash__", &fields_hash)
        .def("__repr__", &symbol_repr)
        .def("__reduce__", &symbol_reduce,
             nb::sig("def __reduce__(self) -> tuple[typing.Any, tuple[type[Symbol]], tuple[typing.Any, ...]]"))
        .def("__setstate__", &symbol_setstate,
             nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"), "state"_a.none());
}
