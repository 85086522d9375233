// The ContextBuilder's state, the objects the module keeps, and its operations by concern.
//
// Every method takes the builder and calls its sibling methods, the
// repository's operations and the class constants through Python attribute
// lookup (host::call_method, host::attr), as the host's own class would: a
// subclass or a patched method is honoured. The algorithms themselves live in the Python-free files
// keywords, parameters, snippets and test_paths.
#pragma once

#include "host/py.hpp"

#include <nanobind/nanobind.h>

#include <string_view>

namespace dq::tessick {

namespace nb = nanobind;

// The bytes of a snippet file that _build_pack read through its pack's
// reader, for the one _extract_snippet call to which it hands `path`.
struct SnippetSource {
    PyObject* path;          // the very path object handed over, held by _build_pack
    std::string_view bytes;  // valid until _build_pack reads its next file
};

// A builder borrows its repository; the status is what set_indexing_status
// stored last, passed on unchanged. `snippet_source` is set only while
// _build_pack is calling _extract_snippet.
struct Builder {
    nb::object repository;
    nb::object indexing_in_progress;
    nb::object indexing_progress;
    const SnippetSource* snippet_source = nullptr;
};

// --- The builder's state and what the module keeps (state.cpp) -------------

// What the module body takes and makes, held for the life of the process.
struct Loaded {
    PyObject* module_dict = nullptr;        // the module's namespace: constants read at each call
    PyObject* logger = nullptr;             // logging.getLogger("dovra_quendel.tessick")
    PyObject* context_pack_cls = nullptr;   // ContextPack
    PyObject* ranked_symbol_cls = nullptr;  // RankedSymbol
};
Loaded& loaded();

// Sets a slot of loaded() (see host::keep).
using host::keep;

// The Python object of a builder (self as the host sees it).
nb::object self_of(Builder& b);

// The module-level name `name` (a constant or estimate_tokens), read now.
nb::object module_constant(const char* name);

// Construction and the indexing status.
void builder_init(Builder* b, nb::object repository);
void set_indexing_status(Builder& b, nb::object in_progress, nb::object progress);

// tp_traverse / tp_clear of the builder type: its repository may refer back.
int builder_traverse(PyObject* self, visitproc visit, void* arg);
int builder_clear(PyObject* self);

// --- Records (records.cpp) -------------------------------------------------
// Makes ContextPack (with to_dict) and RankedSymbol as dataclasses of `m`.
void add_records(nb::module_& m);

// --- The driver, keywords, recommendations (driver.cpp) ---------------------
nb::object build_context_pack(Builder& b, nb::object task, nb::object token_budget, nb::object component_filter,
                              nb::object include_snippets, nb::object repo_root, nb::object prefer_kinds);
nb::list extract_keywords(Builder& b, nb::handle task);
nb::list split_camel_case(Builder& b, nb::handle word);
nb::list generate_recommendations(Builder& b, nb::handle task, nb::handle symbols);

// --- Candidates and ranking (ranking.cpp) ----------------------------------
nb::list get_candidate_symbols(Builder& b, nb::handle keywords, nb::handle component_filter);
nb::list rank_symbols(Builder& b, nb::handle candidates, nb::handle keywords, nb::handle include_tests,
                      nb::handle prefer_kinds);
bool is_test_file(Builder& b, nb::handle file_path);
nb::object calculate_relevance_score(Builder& b, nb::handle symbol, nb::handle keywords, nb::handle prefer_kinds);
nb::object calculate_name_match(Builder& b, nb::handle symbol, nb::handle keywords);
nb::object calculate_centrality(Builder& b, nb::handle symbol);

// --- Pack assembly, snippets, parameters (pack.cpp) ------------------------
nb::object build_pack(Builder& b, nb::handle ranked, nb::handle max_tokens, nb::handle include_snippets,
                      nb::handle repo_root);
// _extract_snippet reads the file at `file_path` itself, unless it is the
// very path object that _build_pack is handing over with the bytes it read.
nb::tuple extract_snippet(Builder& b, nb::handle file_path, nb::handle start_line, nb::handle end_line,
                          nb::handle total_lines_so_far);
nb::object extract_parameters(Builder& b, nb::handle docstring);
nb::object estimate_tokens(nb::handle text, nb::handle chars_per_token);

// --- Related symbols, usage examples, test presence (enrichment.cpp) -------
nb::object get_related_symbols(Builder& b, nb::handle symbol, nb::handle file_path, nb::handle limit);
nb::object get_usage_example(Builder& b, nb::handle symbol);
bool has_tests(Builder& b, nb::handle file_path);

}  // namespace dq::tessick
