// Module `tessick`: token-budgeted context packs for a coding task; this file is its table of contents.
#include "host/module_init.hpp"
#include "host/py.hpp"
#include "tessick/builder.hpp"
#include "tessick/snippets.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The traverse and clear slots let Python's cycle collector see, and break, the Python references
// a builder holds, such as its repository.
PyType_Slot builder_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&dq::tessick::builder_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&dq::tessick::builder_clear)},
    {0, nullptr},
};

// Builds a dict from kind/value pairs in the order given; a repeated kind would keep its last
// value.
nb::dict kind_table(std::initializer_list<std::pair<const char*, nb::object>> rows) {
    nb::dict table;
    for (const auto& [kind, value] : rows) table[kind] = value;
    return table;
}

// The builder's attributes take any value, None included, as the values
// that __init__ and set_indexing_status store.
const auto any_value = nb::for_setter(nb::arg("value").none());

// These wrap numbers as a Python float and int, so every KIND_WEIGHTS value is a float and every
// KIND_PRIORITY value an int.
nb::object f(double v) { return nb::float_(v); }
nb::object i(long v) { return nb::int_(v); }

}  // namespace

DQ_MODULE(tessick, m) {
    using namespace dq::tessick;
    // `in` is the shared native state; keep() stores the module dict and the logger in it for use
    // after this function returns.
    Loaded& in = loaded();

    // 1. Description.
    m.doc() = "Context builder for generating token-budgeted context packs.";
    // The dict is kept before any attribute is added; it is the same dict object, so it later
    // holds every attribute set below.
    keep(in.module_dict, m.attr("__dict__"));

    // 2. Neighbours; a failure here fails the whole load.
    m.attr("Repository") = dq::host::import_from("dovra_quendel.storage.repository", {"Repository"})[0];
    // import_from returns the requested names in order, and [0] takes the only one asked for; both
    // classes are re-exported under their own names.
    m.attr("Symbol") = dq::host::import_from("dovra_quendel.models", {"Symbol"})[0];

    // 3. The module's logger.
    nb::object logger = dq::host::import_attr("logging", "getLogger")("dovra_quendel.tessick");
    // The native reference and tessick.logger name the same logger object.
    keep(in.logger, logger);
    m.attr("logger") = logger;

    // 4. Snippet bounds, read at every call.
    m.attr("MAX_SNIPPET_LINES_PER_SYMBOL") = kDefaultMaxSnippetLinesPerSymbol;
    // These module attributes are looked up by name when snippets are cut (module_constant in
    // pack.cpp), so assigning them after import changes later packs; with a total of 0 no snippet
    // file is read at all.
    m.attr("MAX_TOTAL_SNIPPET_LINES") = kDefaultMaxTotalSnippetLines;

    // 5. Records.
    add_records(m);

    // 6. Token estimate.
    m.def("estimate_tokens", &estimate_tokens, "text"_a.none(), "chars_per_token"_a.none() = 4.0,
          nb::sig("def estimate_tokens(text: str | None, chars_per_token: float = 4.0) -> int"),
          "Estimate the tokens of a text: its length over chars_per_token, at least 1; 0 when empty.");

    // 7. The builder: construction and status, the driver, then its steps in order.
    nb::class_<Builder> cls(m, "ContextBuilder", "Builds token-budgeted context packs for coding tasks.",
                            nb::type_slots(builder_slots));
    // Every argument is declared .none(), so None reaches the native function instead of being
    // refused by nanobind, and nb::sig sets the Python-visible signature. The steps are bound as
    // Python methods because build_pack calls them through self, so a subclass that overrides
    // _get_usage_example or _extract_snippet changes the packs it builds. The def_rw attributes
    // accept any value on assignment, including None.
    cls.def("__init__", &builder_init, "repository"_a.none(),
            nb::sig("def __init__(self, repository: Repository) -> None"),
            "A builder over an open repository, which it borrows.")
        .def_rw("repository", &Builder::repository, nb::for_getter(nb::sig("def repository(self) -> Repository")),
                any_value)
        .def_rw("_indexing_in_progress", &Builder::indexing_in_progress,
                nb::for_getter(nb::sig("def _indexing_in_progress(self) -> bool")), any_value)
        .def_rw("_indexing_progress", &Builder::indexing_progress,
                nb::for_getter(nb::sig("def _indexing_progress(self) -> int")), any_value)
        .def("set_indexing_status", &set_indexing_status, "in_progress"_a.none(), "progress"_a.none() = 100,
             nb::sig("def set_indexing_status(self, in_progress: bool, progress: int = 100) -> None"),
             "Record the indexing status that later packs report.")
        .def("build_context_pack", &build_context_pack, "task"_a.none(), "token_budget"_a.none() = 800,
             "component_filter"_a.none() = nb::none(), "include_snippets"_a.none() = false,
             "repo_root"_a.none() = nb::none(), "prefer_kinds"_a.none() = nb::none(),
             nb::sig("def build_context_pack(self, task: str, token_budget: int = 800, "
                     "component_filter: str | None = None, include_snippets: bool = False, "
                     "repo_root: pathlib.Path | None = None, prefer_kinds: list[str] | None = None) "
                     "-> ContextPack"),
             "Build a context pack of the symbols most relevant to a task within a token budget. A symbol is "
             "packed when its own estimate still fits in the budget plus five percent. Snippets are read only "
             "when include_snippets is true and repo_root is given: each symbol's file at repo_root / its indexed "
             "path. Their tokens are counted after the fit test, so with snippets tokens_used can pass "
             "token_budget.")
        .def("_extract_keywords", &extract_keywords, "task"_a.none(),
             nb::sig("def _extract_keywords(self, task: str) -> list[str]"),
             "Keywords of a task: words that are not stop words, then the parts of CamelCase words.")
        .def("_split_camel_case", &split_camel_case, "word"_a.none(),
             nb::sig("def _split_camel_case(self, word: str) -> list[str]"),
             "Split a word before each upper-case character after the first.")
        .def("_get_candidate_symbols", &get_candidate_symbols, "keywords"_a.none(), "component_filter"_a.none(),
             nb::sig("def _get_candidate_symbols(self, keywords: list[str], component_filter: str | None) "
                     "-> list[Symbol]"),
             "Symbols named like the first ten keywords, optionally of one component, topped up with exported "
             "symbols.")
        .def("_rank_symbols", &rank_symbols, "candidates"_a.none(), "keywords"_a.none(),
             "include_tests"_a.none() = false, "prefer_kinds"_a.none() = nb::none(),
             nb::sig("def _rank_symbols(self, candidates: list[Symbol], keywords: list[str], "
                     "include_tests: bool = False, prefer_kinds: list[str] | None = None) -> list[RankedSymbol]"),
             "Score the candidates, drop test code and weak ones, and order by kind priority, then score.")
        .def("_is_test_file", &is_test_file, "file_path"_a.none(),
             nb::sig("def _is_test_file(self, file_path: str) -> bool"),
             "Whether a repository path names test code.")
        .def("_calculate_relevance_score", &calculate_relevance_score, "symbol"_a.none(), "keywords"_a.none(),
             "prefer_kinds"_a.none() = nb::none(),
             nb::sig("def _calculate_relevance_score(self, symbol: Symbol, keywords: list[str], "
                     "prefer_kinds: list[str] | None = None) -> float"),
             "Name match, export flag and centrality, weighed by the symbol's kind.")
        .def("_calculate_name_match", &calculate_name_match, "symbol"_a.none(), "keywords"_a.none(),
             nb::sig("def _calculate_name_match(self, symbol: Symbol, keywords: list[str]) -> float"),
             "The best match of a keyword with the symbol's name or FQN.")
        .def("_calculate_centrality", &calculate_centrality, "symbol"_a.none(),
             nb::sig("def _calculate_centrality(self, symbol: Symbol) -> float"),
             "Incoming edges over 20, at most 1.0.")
        .def("_build_pack", &build_pack, "ranked"_a.none(), "max_tokens"_a.none(),
             "include_snippets"_a.none() = false, "repo_root"_a.none() = nb::none(),
             nb::sig("def _build_pack(self, ranked: list[RankedSymbol], max_tokens: int, "
                     "include_snippets: bool = False, repo_root: pathlib.Path | None = None) -> ContextPack"),
             "Pack the best ranked symbols that fit, with their enrichments and, when include_snippets is true "
             "and repo_root is given, snippets read from repo_root / each symbol's indexed path.")
        .def("_extract_snippet", &extract_snippet, "file_path"_a.none(), "start_line"_a.none(), "end_line"_a.none(),
             "total_lines_so_far"_a.none(),
             nb::sig("def _extract_snippet(self, file_path: pathlib.Path, start_line: int, end_line: int, "
                     "total_lines_so_far: int) -> tuple[str | None, int]"),
             "The symbol's source lines, bounded per symbol and per pack, with their count; file_path is the full "
             "path, repo_root / the indexed path. Given the path that _build_pack hands over, the lines come from "
             "the bytes the pack read inside repo_root.")
        .def("_extract_parameters", &extract_parameters, "docstring"_a.none(),
             nb::sig("def _extract_parameters(self, docstring: str | None) -> list[dict[str, str]] | None"),
             "The documented parameters of a docstring (Args sections, :param fields, @param tags).")
        .def("_get_related_symbols", &get_related_symbols, "symbol"_a.none(), "file_path"_a.none(),
             "limit"_a.none() = 3,
             nb::sig("def _get_related_symbols(self, symbol: Symbol, file_path: str | None, limit: int = 3) "
                     "-> list[dict[str, str]] | None"),
             "Other classes, functions and methods of the symbol's file.")
        .def("_get_usage_example", &get_usage_example, "symbol"_a.none(),
             nb::sig("def _get_usage_example(self, symbol: Symbol) -> str | None"),
             "One line telling where or by whom the symbol is used, calls first.")
        .def("_has_tests", &has_tests, "file_path"_a.none(),
             nb::sig("def _has_tests(self, file_path: str | None) -> bool"),
             "Whether test files reference the file; a failed lookup counts as no tests.")
        .def("_generate_recommendations", &generate_recommendations, "task"_a.none(), "symbols"_a.none(),
             nb::sig("def _generate_recommendations(self, task: str, symbols: list[dict[str, typing.Any]]) "
                     "-> list[str]"),
             "At most three hints for the agent from the task and the packed entries.");

    // 8. Class constants, shared by every builder.
    cls.attr("NAME_MATCH_WEIGHT") = 0.5;
    // Class attributes are read by attribute lookup on the builder, as build_pack does for
    // MAX_SYMBOLS, so an instance or subclass attribute of the same name shadows them.
    cls.attr("EXPORT_WEIGHT") = 0.3;
    // With the name-match weight above, the three weights add to 0.5 + 0.3 + 0.2 = 1.0.
    cls.attr("CENTRALITY_WEIGHT") = 0.2;
    cls.attr("MIN_RELEVANCE_SCORE") = 0.3;
    // build_pack tries only the first MAX_SYMBOLS ranked symbols; a symbol skipped for its cost is
    // not replaced by the 26th.
    cls.attr("MAX_SYMBOLS") = 25;
    // Both tables key the same fourteen kinds; "class" at 2.5 outweighs "variable" at 0.3 more
    // than eightfold.
    cls.attr("KIND_WEIGHTS") = kind_table({{"class", f(2.5)}, {"interface", f(2.5)}, {"struct", f(2.5)},
                                           {"trait", f(2.2)}, {"enum", f(2.0)}, {"function", f(1.8)},
                                           {"method", f(1.8)}, {"module", f(1.5)}, {"namespace", f(1.5)},
                                           {"type", f(1.6)}, {"variable", f(0.3)}, {"constant", f(0.35)},
                                           {"field", f(0.35)}, {"property", f(0.4)}});
    // Priorities follow the weights' order for these kinds, except field (15) and constant (10),
    // which tie in weight at 0.35.
    cls.attr("KIND_PRIORITY") = kind_table({{"class", i(100)}, {"interface", i(100)}, {"struct", i(100)},
                                            {"trait", i(90)}, {"enum", i(85)}, {"function", i(80)},
                                            {"method", i(80)}, {"module", i(70)}, {"namespace", i(70)},
                                            {"type", i(75)}, {"variable", i(5)}, {"constant", i(10)},
                                            {"field", i(15)}, {"property", i(20)}});
}
