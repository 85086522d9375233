// ContextPack and RankedSymbol: plain mutable records made with the host's dataclasses.
#include "host/result_map.hpp"
#include "tessick/builder.hpp"

namespace dq::tessick {
namespace {

using namespace nb::literals;

// The five keys of a pack's answer; progress stays out.
nb::dict context_pack_to_dict(nb::handle pack) {
    using host::attr;
    // The result holds five keys read from the pack's attributes; progress is never copied.
    return host::ResultMap()
        .set<"symbols">(attr<"symbols">(pack))
        .set<"files">(attr<"files">(pack))
        .set<"recommendations">(attr<"recommendations">(pack))
        .set<"tokens_used">(attr<"tokens_used">(pack))
        .set<"indexing_in_progress">(attr<"indexing_in_progress">(pack))
        .take();
}

// make_dataclass names the dataclasses module as the home of the class;
// repr, pickling and the stubs need the real one.
void settle(nb::handle cls, const nb::module_& m, const char* name) {
    // Without this, the class would report the dataclasses module as its home.
    cls.attr("__module__") = m.attr("__name__");
    cls.attr("__qualname__") = name;
}

}  // namespace

// Two dataclasses are built when the module loads. Each is stored on the module and also kept in
// loaded() so C++ code, such as rank_symbols, can construct them directly.
void add_records(nb::module_& m) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::object make_dataclass = dataclasses.attr("make_dataclass");
    nb::object field = dataclasses.attr("field");
    // list is passed as the default_factory so every pack gets its own lists; dataclasses reject a
    // plain list as a default value.
    nb::object list_type = nb::borrow(reinterpret_cast<PyObject*>(&PyList_Type));

    nb::dict pack_ns;
    pack_ns["__doc__"] = "A token-budgeted context pack for a coding task.";
    // The namespace dict becomes the class body, and is_method makes to_dict bind self like an
    // ordinary method.
    pack_ns["to_dict"] = nb::cpp_function(&context_pack_to_dict, nb::is_method(), nb::name("to_dict"),
                                          nb::sig("def to_dict(self) -> dict[str, typing.Any]"),
                                          "The pack as a map of five keys (progress left out).");
    nb::list pack_fields;
    // Field types are given as strings, so no annotation names need to resolve at build time.
    pack_fields.append(nb::make_tuple("symbols", "list[dict[str, Any]]", field("default_factory"_a = list_type)));
    pack_fields.append(nb::make_tuple("files", "list[str]", field("default_factory"_a = list_type)));
    pack_fields.append(nb::make_tuple("recommendations", "list[str]", field("default_factory"_a = list_type)));
    pack_fields.append(nb::make_tuple("tokens_used", "int", 0));
    pack_fields.append(nb::make_tuple("indexing_in_progress", "bool", false));
    // The default progress of 100 matches the value a new builder starts with.
    pack_fields.append(nb::make_tuple("progress", "int", 100));
    nb::object pack = make_dataclass("ContextPack", pack_fields, "namespace"_a = pack_ns);
    settle(pack, m, "ContextPack");
    m.attr("ContextPack") = pack;
    keep(loaded().context_pack_cls, pack);

    nb::dict ranked_ns;
    ranked_ns["__doc__"] = "A symbol with its relevance score for ranking.";
    nb::list ranked_fields;
    ranked_fields.append(nb::make_tuple("symbol", "Symbol"));
    ranked_fields.append(nb::make_tuple("score", "float"));
    // file_path is the only RankedSymbol field with a default and comes last, as dataclasses
    // require.
    ranked_fields.append(nb::make_tuple("file_path", "str | None", nb::none()));
    nb::object ranked = make_dataclass("RankedSymbol", ranked_fields, "namespace"_a = ranked_ns);
    settle(ranked, m, "RankedSymbol");
    m.attr("RankedSymbol") = ranked;
    keep(loaded().ranked_symbol_cls, ranked);
}

}  // namespace dq::tessick
