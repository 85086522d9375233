// Module `repository`: the index's data-access layer; this file is its table of contents.
#include "host/module_init.hpp"
#include "host/py.hpp"
#include "repository/code_search.hpp"
#include "repository/components.hpp"
#include "repository/branch_diff.hpp"
#include "repository/callers.hpp"
#include "repository/construction.hpp"
#include "repository/cycles.hpp"
#include "repository/dead_code.hpp"
#include "repository/definitions.hpp"
#include "repository/duplicates.hpp"
#include "repository/edge_store.hpp"
#include "repository/file_listing.hpp"
#include "repository/file_queries.hpp"
#include "repository/files_store.hpp"
#include "repository/hotspots.hpp"
#include "repository/impact.hpp"
#include "repository/maintenance.hpp"
#include "repository/paths.hpp"
#include "repository/pending_references.hpp"
#include "repository/recent_changes.hpp"
#include "repository/records.hpp"
#include "repository/references.hpp"
#include "repository/related_files.hpp"
#include "repository/repository.hpp"
#include "repository/similarity.hpp"
#include "repository/symbol_search.hpp"
#include "repository/symbols_store.hpp"
#include "repository/test_mapping.hpp"
#include "repository/type_hierarchy.hpp"
#include "repository/understanding.hpp"
#include "repository/understanding_upkeep.hpp"

#include <nanobind/nanobind.h>

#include <vector>

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// from <module> import <names...>, binding each name in the module.
void import_names(nb::module_& m, const char* module, std::initializer_list<const char*> names) {
    // import_from yields the imported objects in the order of names, and the iterator advances
    // once per name, pairing the i-th name with the i-th object. So import_names(m, "pkg.models",
    // {"Edge", "File"}) binds m.Edge and m.File, and the keep calls in step 3 read them back
    // through m.attr.
    std::vector<nb::object> values = dq::host::import_from(module, names);
    auto value = values.begin();
    for (const char* name : names) m.attr(name) = *value++;
}

// Builds a list and turns it into a frozenset, so repeated items collapse and the class attributes
// set from it cannot be changed in place by callers. Membership tests on the result compare exact
// strings, so ".MD" is not in DOC_EXTENSIONS unless a caller lower-cases first.
nb::object text_set(std::initializer_list<const char*> items) {
    nb::list list;
    for (const char* item : items) list.append(item);
    return nb::frozenset(list);
}

// Slots given to the Repository type when it is created. repository_traverse lets Python's cycle
// collector see the objects an instance holds, and repository_clear lets it break cycles through
// them. The {0, nullptr} entry ends the array, as every PyType_Slot array must.
PyType_Slot repository_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&dq::repository::repository_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&dq::repository::repository_clear)},
    {0, nullptr},
};

}  // namespace

// The steps run in their numbered order, and each may depend on an earlier one. Step 3 reads the
// classes it has just bound, and step 7 registers methods whose bodies read the Loaded fields
// filled in steps 2 to 4. If any import or attribute read raises, the module does not load at all
// and no partial Repository type is left behind.
DQ_MODULE(repository, m) {
    using namespace dq::repository;
    // Loaded is the module-wide state the operations reach through loaded(), as run_optimization
    // does for its logger. Every field kept here is filled before a Repository can be constructed
    // or any method called. That order is what lets the operations use the fields without checking
    // whether they are set.
    Loaded& in = loaded();

    // 1. Description.
    m.doc() = "Data access for the index database: the primary interface through which the MCP tools query "
              "the index, with domain queries over SQLite.";

    // 2. Standard facilities the operations use.
    keep(in.datetime_cls, dq::host::import_attr("datetime", "datetime"));
    // getLogger is held only in this local: it is called once in step 4 and not kept afterwards.
    nb::object get_logger = dq::host::import_attr("logging", "getLogger");
    // json.dumps and json.loads are kept once for the operations that turn values into JSON text
    // and back, so they need no import per call.
    keep(in.json_dumps, dq::host::import_attr("json", "dumps"));
    keep(in.json_loads, dq::host::import_attr("json", "loads"));
    // builtins.round is kept so that results follow Python's rounding of floats, including the
    // round(..., 3) of calculate_impact_score, rather than a C++ rounding that can differ on ties.
    keep(in.round, dq::host::import_attr("builtins", "round"));

    // 3. Neighbours, in this order; a failure here fails the whole load.
    import_names(m, "dovra_quendel.plaudet", {"add_pagination_hint"});
    // The model classes are bound as module attributes first, and the from_row callables are then
    // read from those attributes. A kept callable is the object bound at load time, so rebinding
    // repository.Symbol from Python later does not change what the operations build rows with.
    import_names(m, "dovra_quendel.models", {"AIUnderstanding", "Component", "Edge", "File", "Symbol"});
    import_names(m, "dovra_quendel.storage.cache", {"QueryCache"});
    import_names(m, "dovra_quendel.storage.database", {"Database"});
    import_names(m, "dovra_quendel.utils.language_filter", {"SOURCE_LANGUAGES"});
    // Each from_row is read from an attribute bound by import_names just above. These lines must
    // follow the imports, or the attribute reads raise AttributeError and fail the load.
    keep(in.symbol_from_row, m.attr("Symbol").attr("from_row"));
    keep(in.file_from_row, m.attr("File").attr("from_row"));
    keep(in.edge_from_row, m.attr("Edge").attr("from_row"));
    // Component is kept both as a class and through its from_row, so operations can construct
    // components as well as turn rows into them.
    keep(in.component_cls, m.attr("Component"));
    keep(in.component_from_row, m.attr("Component").attr("from_row"));
    keep(in.query_cache_cls, m.attr("QueryCache"));
    keep(in.database_cls, m.attr("Database"));
    // SOURCE_LANGUAGES is kept as the single object bound at load time. Operations that keep only
    // source-language files read it, as the caller walk of analyze_impact does.
    keep(in.source_languages, m.attr("SOURCE_LANGUAGES"));
    keep(in.add_pagination_hint, m.attr("add_pagination_hint"));
    // AIUnderstanding.from_row is the converter kept for stored understanding rows, the kind of
    // object recall_understanding and _get_understanding_readonly return per their signatures.
    keep(in.understanding_from_row, m.attr("AIUnderstanding").attr("from_row"));

    // 4. The module's logger.
    nb::object logger = get_logger("dovra_quendel.storage.repository");
    // The same logger object is kept for C++ and exposed as repository.logger. Setting its level
    // or handlers from Python therefore changes what run_optimization's debug message does, with
    // no second lookup by name.
    keep(in.logger, logger);
    m.attr("logger") = logger;
    // Read by every reader of file text (code search, the context builder's
    // snippets) at each call: true judges every path in user space instead of
    // resolving it beneath the root's descriptor (for tests, and for sandboxes
    // that mishandle openat2).
    m.attr("_CONFINE_BY_RESOLVING") = false;
    // Rows per read of file-level cycles (files, symbols, and edges per
    // slice), read at each call: a test lowers it to put slice boundaries
    // where it likes.
    m.attr("_FILE_CYCLE_SLICE_ROWS") = 16384;
    // None, or the access a filtered symbol read takes in place of the one
    // its probes would choose (symbol_plans.hpp), read at each call: for
    // timing every plan against the chosen one (bench/bench_compare.py --grid).
    m.attr("_FORCED_SYMBOL_PLAN") = nb::none();
    // namespace_ holds the module's own __dict__, not a copy. Values assigned to module attributes
    // after load are visible through it at the next read, such as a test's new
    // _FILE_CYCLE_SLICE_ROWS or a benchmark's _FORCED_SYMBOL_PLAN.
    keep(in.namespace_, m.attr("__dict__"));

    // 5. Path functions.
    m.def("_normalize_path", &normalize_path, "path"_a,
          nb::sig("def _normalize_path(path: str | os.PathLike[str]) -> str"),
          "Normalize a path to the index's stored form, with forward slashes.");
    // _glob_to_like and _escape_like_pattern are module-level, with no self. A pattern from the
    // first is broad, so rows it matches may still include paths the glob rejects. The second
    // makes a literal path usable beside ESCAPE '\\'.
    m.def("_glob_to_like", &glob_to_like, "pattern"_a, nb::sig("def _glob_to_like(pattern: str) -> str"),
          "Convert a glob pattern to a broad SQL LIKE pattern.");
    m.def("_escape_like_pattern", &escape_like_pattern, "path"_a,
          nb::sig("def _escape_like_pattern(path: str) -> str"),
          "Escape the LIKE special characters of a path for use with ESCAPE '\\'.");

    // 6. Result records.
    add_records(m);

    // 7. The Repository class; its operations in source order.
    nb::class_<Repository> cls(m, "Repository", "High-level data access for the index database.",
                               nb::type_slots(repository_slots));
    // Every parameter is declared with .none(), so None reaches the C++ functions instead of being
    // turned away by nanobind's conversion. Those functions take handles and check their arguments
    // themselves, as is_test_file raises TypeError for anything but a str. db and _query_cache are
    // read-only properties, so assigning them from Python raises AttributeError.
    cls.def("__init__", &repository_init, "db"_a.none(), nb::sig("def __init__(self, db: Database) -> None"),
             "Data access over an open, schema-ready database wrapper, with a new query cache.")
        .def_ro("db", &Repository::db, nb::for_getter(nb::sig("def db(self) -> Database")))
        .def_ro("_query_cache", &Repository::query_cache)
        .def("clear_query_cache", &clear_query_cache, "Clear the query result cache.")
        .def("get_query_cache_stats", &get_query_cache_stats,
             nb::sig("def get_query_cache_stats(self) -> dict[str, typing.Any]"),
             "Statistics of the query result cache.")
        .def("get_stats", &get_stats, nb::sig("def get_stats(self) -> dict[str, int]"),
             "Index statistics from the database wrapper.")

        // Files and symbols store.
        .def("get_file_by_path", &get_file_by_path, "path"_a.none(),
             nb::sig("def get_file_by_path(self, path: str | os.PathLike[str]) -> File | None"),
             "Get a file by its path, normalised first, then as given.")
        .def("get_file_by_id", &get_file_by_id, "file_id"_a.none(),
             nb::sig("def get_file_by_id(self, file_id: int) -> File | None"),
             "Get a file by its id.")
        .def("insert_file", &insert_file, "file"_a.none(), nb::sig("def insert_file(self, file: File) -> int"),
             "Insert a file under its normalised path; returns the new id.")
        .def("update_file", &update_file, "file"_a.none(), nb::sig("def update_file(self, file: File) -> None"),
             "Update a file's columns except its path.")
        .def("delete_file", &delete_file, "file_id"_a.none(),
             nb::sig("def delete_file(self, file_id: int) -> None"),
             "Delete a file; its symbols go with it.")
        .def("delete_file_by_path", &delete_file_by_path, "path"_a.none(),
             nb::sig("def delete_file_by_path(self, path: str | os.PathLike[str]) -> None"),
             "Delete the file stored under the normalised path.")
        .def("get_all_files", &get_all_files, nb::sig("def get_all_files(self) -> list[File]"),
             "Get every indexed file.")
        .def("get_file_count", &get_file_count, nb::sig("def get_file_count(self) -> int"),
             "Count the indexed files.")
        .def("get_files_by_component", &get_files_by_component, "component_id"_a.none(),
             nb::sig("def get_files_by_component(self, component_id: int) -> list[File]"),
             "Get the files of a component.")
        .def("get_symbol_by_fqn", &get_symbol_by_fqn, "fqn"_a.none(),
             nb::sig("def get_symbol_by_fqn(self, fqn: str) -> Symbol | None"),
             "Get a symbol by its fully qualified name.")
        .def("get_symbol_by_id", &get_symbol_by_id, "symbol_id"_a.none(),
             nb::sig("def get_symbol_by_id(self, symbol_id: int) -> Symbol | None"),
             "Get a symbol by its id.")
        .def("insert_symbol", &insert_symbol, "symbol"_a.none(),
             nb::sig("def insert_symbol(self, symbol: Symbol) -> int"),
             "Insert a symbol; returns the new id.")
        .def("insert_symbols_batch", &insert_symbols_batch, "symbols"_a.none(),
             nb::sig("def insert_symbols_batch(self, symbols: list[Symbol]) -> None"),
             "Insert many symbols with one statement.")
        .def("get_symbols_by_file", &get_symbols_by_file, "file_id"_a.none(),
             nb::sig("def get_symbols_by_file(self, file_id: int) -> list[Symbol]"),
             "Get the symbols of a file.")

        // Symbol search and exported symbols.
        .def("search_symbols", &search_symbols, "query"_a.none(), "kind"_a.none() = nb::none(),
             "limit"_a.none() = 20, "offset"_a.none() = 0, "source_only"_a.none() = true,
             "exact_match"_a.none() = false,
             nb::sig("def search_symbols(self, query: str, kind: str | None = None, limit: int = 20, "
                     "offset: int = 0, source_only: bool = True, exact_match: bool = False) "
                     "-> tuple[list[Symbol], int, bool]"),
             "Search symbols by name pattern (LIKE, with \\ escaping % and _), most relevant first.")
        .def("get_exported_symbols", &get_exported_symbols, "kind"_a.none() = nb::none(), "limit"_a.none() = 100,
             "offset"_a.none() = 0, "exclude_extensions"_a.none() = nb::none(),
             nb::sig("def get_exported_symbols(self, kind: str | None = None, limit: int = 100, offset: int = 0, "
                     "exclude_extensions: tuple[str, ...] | None = None) -> tuple[list[Symbol], int, bool]"),
             "Get the exported symbols of source files in name order.")

        // Dead code and circular dependencies.
        .def("get_dead_code", &get_dead_code, "component"_a.none() = nb::none(), "limit"_a.none() = 100,
             "offset"_a.none() = 0,
             nb::sig("def get_dead_code(self, component: str | None = None, limit: int = 100, offset: int = 0) "
                     "-> tuple[list[DeadSymbol], int, bool]"),
             "Find symbols that nothing in the index uses.")
        .def("find_circular_dependencies", &find_circular_dependencies, "level"_a.none() = "component",
             nb::sig("def find_circular_dependencies(self, level: str = 'component') -> list[CircularDependency]"),
             "Find dependency cycles between components, or between files for any other level.")
        .def("_find_component_cycles", &find_component_cycles,
             nb::sig("def _find_component_cycles(self) -> list[CircularDependency]"),
             "Find cycles in the graph of component dependencies.")
        .def("_find_file_cycles", &find_file_cycles,
             nb::sig("def _find_file_cycles(self) -> list[CircularDependency]"),
             "Find cycles in the graph of dependencies between files.")
        .def("_tarjan_scc", &tarjan_scc, "graph"_a.none(),
             nb::sig("def _tarjan_scc(self, graph: dict[str, set[str]]) -> list[list[str]]"),
             "Find the strongly connected components of a graph, without recursion.")

        .def("delete_symbols_by_file", &delete_symbols_by_file, "file_id"_a.none(),
             nb::sig("def delete_symbols_by_file(self, file_id: int) -> None"),
             "Delete the symbols of a file; the file stays.")
        .def("delete_symbols_for_file", &delete_symbols_for_file, "file_id"_a.none(),
             nb::sig("def delete_symbols_for_file(self, file_id: int) -> None"),
             "Delete the symbols of a file (same as delete_symbols_by_file).")
        .def("get_symbol_by_name_in_file", &get_symbol_by_name_in_file, "name"_a.none(), "file_id"_a.none(),
             nb::sig("def get_symbol_by_name_in_file(self, name: str, file_id: int) -> Symbol | None"),
             "Get a symbol by its name within a file.")

        // Edge store.
        .def("insert_edge", &insert_edge, "edge"_a.none(), nb::sig("def insert_edge(self, edge: Edge) -> int"),
             "Insert an edge unless it is stored already; returns the new id, or 0.")
        .def("insert_edges_batch", &insert_edges_batch, "edges"_a.none(),
             nb::sig("def insert_edges_batch(self, edges: list[Edge]) -> None"),
             "Insert many edges with one statement, skipping duplicates.")
        .def("get_references_to", &get_references_to, "symbol_id"_a.none(),
             nb::sig("def get_references_to(self, symbol_id: int) -> list[tuple[Symbol, Edge]]"),
             "Get the edges into a symbol, each with its source symbol.")
        .def("get_outgoing_edges", &get_outgoing_edges, "symbol_id"_a.none(),
             nb::sig("def get_outgoing_edges(self, symbol_id: int) -> list[tuple[Symbol, Edge]]"),
             "Get the edges out of a symbol, each with its target symbol.")
        .def("get_incoming_edge_count", &get_incoming_edge_count, "symbol_id"_a.none(),
             nb::sig("def get_incoming_edge_count(self, symbol_id: int) -> int"),
             "Count the edges into a symbol.")

        // Pending references.
        .def("save_incoming_edges_as_pending", &save_incoming_edges_as_pending, "target_file_id"_a.none(),
             nb::sig("def save_incoming_edges_as_pending(self, target_file_id: int) -> int"),
             "Save the edges into a file's symbols as pending references; returns how many.")
        .def("delete_edges_for_file", &delete_edges_for_file, "file_id"_a.none(),
             nb::sig("def delete_edges_for_file(self, file_id: int) -> None"),
             "Delete the edges from, to and within a file's symbols.")
        .def("insert_pending_reference", &insert_pending_reference, "file_id"_a.none(),
             "source_symbol_id"_a.none(), "target_name"_a.none(), "line"_a.none(), "kind"_a.none(),
             nb::sig("def insert_pending_reference(self, file_id: int, source_symbol_id: int, target_name: str, "
                     "line: int, kind: str) -> int"),
             "Insert a pending reference; returns the new id.")
        .def("insert_pending_references_batch", &insert_pending_references_batch, "refs"_a.none(),
             nb::sig("def insert_pending_references_batch(self, refs: list[tuple[int, int, str, int, str]]) "
                     "-> None"),
             "Insert many pending references with one statement.")
        .def("get_pending_references_by_names", &get_pending_references_by_names, "names"_a.none(),
             nb::sig("def get_pending_references_by_names(self, names: list[str]) "
                     "-> list[tuple[int, int, int, str, int, str]]"),
             "Get the pending references to any of the target names.")
        .def("delete_pending_references", &delete_pending_references, "ids"_a.none(),
             nb::sig("def delete_pending_references(self, ids: list[int]) -> None"),
             "Delete pending references by id.")
        .def("delete_pending_references_for_file", &delete_pending_references_for_file, "file_id"_a.none(),
             nb::sig("def delete_pending_references_for_file(self, file_id: int) -> None"),
             "Delete the pending references made from a file.")

        // Components.
        .def("get_component_by_name", &get_component_by_name, "name"_a.none(),
             nb::sig("def get_component_by_name(self, name: str) -> Component | None"),
             "Get a component by its name.")
        .def("insert_component", &insert_component, "component"_a.none(),
             nb::sig("def insert_component(self, component: Component) -> int"),
             "Insert a component; returns the new id.")
        .def("get_all_components", &get_all_components,
             nb::sig("def get_all_components(self) -> list[ComponentInfo]"),
             "Get every component with its file and symbol counts.")
        .def("get_component_stats", &get_component_stats, "component_id"_a.none(),
             nb::sig("def get_component_stats(self, component_id: int) -> dict[str, int]"),
             "Count the files and symbols of a component.")

        // Maintenance.
        .def("close", &dq::repository::close, "Close the database connection.")
        .def("run_optimization", &run_optimization,
             nb::sig("def run_optimization(self) -> dict[str, float]"),
             "Refresh the query planner's statistics and let the database optimise itself.")
        .def("get_statistics", &get_statistics, nb::sig("def get_statistics(self) -> dict[str, int]"),
             "Count the indexed files and symbols.")

        // Symbol paths and dependency aggregates.
        .def("get_file_path_for_symbol", &get_file_path_for_symbol, "symbol"_a.none(),
             nb::sig("def get_file_path_for_symbol(self, symbol: Symbol) -> str | None"),
             "Get the path of a symbol's file.")
        .def("get_file_paths_batch", &get_file_paths_batch, "symbols"_a.none(),
             nb::sig("def get_file_paths_batch(self, symbols: list[Symbol]) -> dict[int, str]"),
             "Map symbol ids to the paths of their files with one query.")
        .def("get_component_for_file", &get_component_for_file, "file"_a.none(),
             nb::sig("def get_component_for_file(self, file: File) -> Component | None"),
             "Get the component of a file.")
        .def("get_component_dependencies", &get_component_dependencies,
             nb::sig("def get_component_dependencies(self) -> list[dict[str, typing.Any]]"),
             "Count the edges between components, most first.")
        .def("get_file_dependencies", &get_file_dependencies, "file_path"_a.none(),
             nb::sig("def get_file_dependencies(self, file_path: str | os.PathLike[str]) "
                     "-> list[dict[str, typing.Any]]"),
             "List the files that depend on a file's symbols, most edges first.")
        .def("clear_all", &clear_all, "Delete every file, symbol and edge; components stay.")

        // References, API endpoints and file symbols.
        .def("_edge_kind_to_usage_type", &edge_kind_to_usage_type, "edge_kind"_a.none(),
             nb::sig("def _edge_kind_to_usage_type(self, edge_kind: str | None) -> str"),
             "Map an edge kind to its usage type.")
        .def("get_references", &get_references, "fqn"_a.none(), "limit"_a.none() = nb::none(),
             "offset"_a.none() = 0,
             nb::sig("def get_references(self, fqn: str, limit: int | None = None, offset: int = 0) "
                     "-> tuple[list[Reference], int]"),
             "Get the references to a symbol, with their total count.")
        .def("get_reference_usage_counts", &get_reference_usage_counts, "fqn"_a.none(),
             nb::sig("def get_reference_usage_counts(self, fqn: str) -> dict[str, int]"),
             "Count the references to a symbol by usage type.")
        .def("get_api_endpoints", &get_api_endpoints, nb::sig("def get_api_endpoints(self) -> list[ApiEndpoint]"),
             "List the exported functions and methods as API endpoints.")
        .def("get_external_dependencies", &get_external_dependencies,
             nb::sig("def get_external_dependencies(self) -> list[ExternalDependency]"),
             "External dependencies: not tracked yet; always raises NotImplementedError.")
        .def("get_symbols_by_path", &get_symbols_by_path, "path"_a.none(), "include_private"_a.none() = true,
             "kinds"_a.none() = nb::none(),
             nb::sig("def get_symbols_by_path(self, path: str, include_private: bool = True, "
                     "kinds: list[str] | None = None) -> list[Symbol]"),
             "Get the symbols of a file by start line, optionally only public ones of some kinds.")

        // Callers.
        .def("get_callers", &get_callers, "symbol_id"_a.none(), "depth"_a.none() = 1, "limit"_a.none() = 50,
             "offset"_a.none() = 0,
             nb::sig("def get_callers(self, symbol_id: int, depth: int = 1, limit: int = 50, offset: int = 0) "
                     "-> tuple[list[dict[str, typing.Any]], int, bool]"),
             "Get the callers of a symbol up to depth call steps away (at most 5), nearest first. Above depth 1 "
             "the answer is the very object the query cache holds, which later calls with the same arguments "
             "receive too: copy it before changing it.")
        .def("_get_callers_uncached", &get_callers_uncached, "symbol_id"_a.none(), "depth"_a.none(),
             "limit"_a.none(), "offset"_a.none(),
             nb::sig("def _get_callers_uncached(self, symbol_id: int, depth: int, limit: int, offset: int) "
                     "-> tuple[list[dict[str, typing.Any]], int, bool]"),
             "Get callers without clamping the arguments or using the cache.")

        // Definitions, file listing and file imports.
        .def("find_definition", &find_definition, "name"_a.none(), "context_file"_a.none() = nb::none(),
             nb::sig("def find_definition(self, name: str, context_file: str | None = None) "
                     "-> list[tuple[Symbol, float]]"),
             "Find the symbols of a name, each with a confidence, best first.")
        .def("list_indexed_files", &list_indexed_files, "path_prefix"_a.none() = nb::none(),
             "pattern"_a.none() = nb::none(), "component"_a.none() = nb::none(),
             "include_stats"_a.none() = false, "limit"_a.none() = 100, "offset"_a.none() = 0,
             nb::sig("def list_indexed_files(self, path_prefix: str | None = None, pattern: str | None = None, "
                     "component: str | None = None, include_stats: bool = False, limit: int = 100, "
                     "offset: int = 0) -> tuple[list[dict[str, typing.Any]], int, bool, str | None]"),
             "List indexed files by path prefix, wildcard pattern and component, one page at a time.")
        .def("_validate_fnmatch_pattern", &validate_fnmatch_pattern, "pattern"_a.none(),
             nb::sig("def _validate_fnmatch_pattern(self, pattern: str) -> str | None"),
             "The error text of a pattern with malformed brackets, or None.")
        .def("_glob_to_sql_like", &glob_to_sql_like, "pattern"_a.none(),
             nb::sig("def _glob_to_sql_like(self, pattern: str) -> str"),
             "A broad SQL LIKE pattern that narrows the rows a wildcard pattern is tested on.")
        .def("_normalize_fnmatch_pattern", &normalize_fnmatch_pattern, "pattern"_a.none(),
             nb::sig("def _normalize_fnmatch_pattern(self, pattern: str) -> str"),
             "The wildcard pattern for exact matching: forward slashes, double stars made single.")
        .def("get_file_imports", &get_file_imports, "path"_a.none(), "resolve_internal"_a.none() = true,
             nb::sig("def get_file_imports(self, path: str, resolve_internal: bool = True) "
                     "-> dict[str, typing.Any]"),
             "List the symbols a file imports, each once, with their files' paths.")
        ;
    // The method chain ended above; this and the following cls.def statements add to the same
    // class. DOC_EXTENSIONS is a class attribute: it is reachable as Repository.DOC_EXTENSIONS and
    // through every instance, and all of them share one frozenset.
    cls.attr("DOC_EXTENSIONS") = text_set({".md", ".markdown", ".rst", ".txt", ".adoc", ".asciidoc"});
    // The root is three parents above the index file. For /work/proj/.dq/index/index.db, parent
    // gives /work/proj/.dq/index, then /work/proj/.dq, then /work/proj. An index placed one folder
    // deeper would make the root /work/proj/.dq. The defaults context_lines 2, limit 50 and offset
    // 0 ask for the first page with two lines on each side of a match.
    cls.def("search_code", &search_code, "query"_a.none(), "is_regex"_a.none() = false,
            "file_pattern"_a.none() = nb::none(), "component"_a.none() = nb::none(),
            "case_sensitive"_a.none() = true, "context_lines"_a.none() = 2, "limit"_a.none() = 50,
            "offset"_a.none() = 0, "source_only"_a.none() = false,
            nb::sig("def search_code(self, query: str, is_regex: bool = False, file_pattern: str | None = None, "
                    "component: str | None = None, case_sensitive: bool = True, context_lines: int = 2, "
                    "limit: int = 50, offset: int = 0, source_only: bool = False) -> dict[str, typing.Any]"),
            "Search the indexed files' text line by line for a literal or a regular expression; one page of "
            "matches with context and enclosing symbols. The files are read under the repository root, taken as "
            "db.db_path.parent.parent.parent: keep the index file two folders below the root (for instance "
            "<root>/.dq/index/index.db), or every file is missing and nothing is found.")
        .def("_find_symbol_at_line", &find_symbol_at_line, "file_id"_a.none(), "line"_a.none(),
             nb::sig("def _find_symbol_at_line(self, file_id: int, line: int) -> dict[str, typing.Any] | None"),
             "The innermost symbol of a file whose lines hold the line, as name, kind and fqn.");
    // These three read git history from repo_root, which is passed in rather than derived from the
    // database path as search_code's root is. For since="2w" the period starts fourteen days
    // before now. get_recent_changes then reads at most 500 commits of it, while get_hotspots
    // reads them all, so its cost grows with the commits in the period. base_branch accepts None,
    // as its signature says.
    cls.def("get_recent_changes", &get_recent_changes, "repo_root"_a.none(), "since"_a.none() = "7d",
            "branch"_a.none() = nb::none(), "include_symbols"_a.none() = false, "limit"_a.none() = 50,
            "offset"_a.none() = 0,
            nb::sig("def get_recent_changes(self, repo_root: str | os.PathLike[str], since: str = '7d', "
                    "branch: str | None = None, include_symbols: bool = False, limit: int = 50, offset: int = 0) "
                    "-> dict[str, typing.Any]"),
            "Files changed in the recent git history, most commits first, one page at a time. since sets "
            "the start of the period: \"7d\" (days), \"12h\" (hours), \"30m\" (minutes) or \"2w\" (weeks) "
            "before now, or an ISO 8601 date or date-time; any other text means seven days before now, except "
            "that a text ending in d, h, m or w without a whole number before it raises ValueError, and a "
            "period whose start no datetime can hold (or a count too large for a time span) raises "
            "OverflowError. At most the newest 500 commits of the period are read.")
        .def("get_hotspots", &get_hotspots, "repo_root"_a.none(), "since"_a.none() = "30d",
             "branch"_a.none() = nb::none(), "group_by"_a.none() = "file", "limit"_a.none() = 20,
             "offset"_a.none() = 0,
             nb::sig("def get_hotspots(self, repo_root: str | os.PathLike[str], since: str = '30d', "
                     "branch: str | None = None, group_by: str = 'file', limit: int = 20, offset: int = 0) "
                     "-> dict[str, typing.Any]"),
             "The most often changed files, or components, of a period, with risk scores. since sets the "
             "start of the period: \"7d\" (days), \"12h\" (hours), \"30m\" (minutes) or \"2w\" (weeks) before "
             "now, or an ISO 8601 date or date-time; any other text means seven days before now, except that a "
             "text ending in d, h, m or w without a whole number before it raises ValueError, and a period "
             "whose start no datetime can hold (or a count too large for a time span) raises OverflowError. "
             "Every commit of the period is read.")
        .def("get_branch_diff", &get_branch_diff, "repo_root"_a.none(), "base_branch"_a.none() = "main",
             "head_branch"_a.none() = nb::none(), "include_symbols"_a.none() = false, "limit"_a.none() = 50,
             "offset"_a.none() = 0,
             nb::sig("def get_branch_diff(self, repo_root: str | os.PathLike[str], base_branch: str | None = 'main', "
                     "head_branch: str | None = None, include_symbols: bool = False, limit: int = 50, "
                     "offset: int = 0) -> dict[str, typing.Any]"),
             "The files that differ between two branches, one page at a time, with their main symbols.");
    // Type hierarchy.
    cls.def("get_type_hierarchy", &get_type_hierarchy, "fqn"_a.none(), "direction"_a.none() = "both",
            "depth"_a.none() = 3, "limit"_a.none() = 50, "offset"_a.none() = 0,
            nb::sig("def get_type_hierarchy(self, fqn: str, direction: str = 'both', depth: int = 3, "
                    "limit: int = 50, offset: int = 0) -> dict[str, typing.Any]"),
            "Get the ancestors and descendants of a type level by level, each level paged. The answer is the very "
            "object the query cache holds, which later calls with the same arguments receive too: copy it before "
            "changing it. "
            "At most 10 levels, 200 types per level and 10,000 types per direction are listed.")
        .def("_get_type_hierarchy_uncached", &get_type_hierarchy_uncached, "fqn"_a.none(), "direction"_a.none(),
             "depth"_a.none(), "limit"_a.none(), "offset"_a.none(),
             nb::sig("def _get_type_hierarchy_uncached(self, fqn: str, direction: str, depth: int, limit: int, "
                     "offset: int) -> dict[str, typing.Any]"),
             "Get a type hierarchy without the query cache.")
        .def("_get_type_ancestors", &get_type_ancestors, "symbol_id"_a.none(), "depth"_a.none(), "limit"_a.none(),
             "offset"_a.none() = 0, "current_depth"_a.none() = 0,
             nb::sig("def _get_type_ancestors(self, symbol_id: int, depth: int, limit: int, offset: int = 0, "
                     "current_depth: int = 0) -> dict[str, typing.Any]"),
             "List the parent types of a symbol, and theirs, down to depth.")
        .def("_get_type_descendants", &get_type_descendants, "symbol_id"_a.none(), "depth"_a.none(),
             "limit"_a.none(), "offset"_a.none() = 0, "current_depth"_a.none() = 0,
             nb::sig("def _get_type_descendants(self, symbol_id: int, depth: int, limit: int, offset: int = 0, "
                     "current_depth: int = 0) -> dict[str, typing.Any]"),
             "List the classes and interfaces deriving from a symbol, and theirs, down to depth.");
    // Related files.
    cls.def("get_related_files", &get_related_files, "path"_a.none(), "relationship_types"_a.none() = nb::none(),
            nb::sig("def get_related_files(self, path: str, relationship_types: list[str] | None = None) "
                    "-> dict[str, typing.Any]"),
            "Find files related to a file: its tests, the source it tests, files it imports, configuration "
            "and companion files.");
    // Similar symbols.
    cls.def("find_similar", &find_similar, "fqn"_a.none(), "similarity_threshold"_a.none() = 0.5,
            "limit"_a.none() = 10,
            nb::sig("def find_similar(self, fqn: str, similarity_threshold: float = 0.5, limit: int = 10) "
                    "-> dict[str, typing.Any]"),
            "Find symbols of the same kind that look structurally alike, best first.")
        .def("_name_similarity", &name_similarity, "name1"_a.none(), "name2"_a.none(),
             nb::sig("def _name_similarity(self, name1: str, name2: str) -> float"),
             "Share of the letters that two names have in common, ignoring case.")
        .def("_signature_similarity", &signature_similarity, "sig1"_a.none(), "sig2"_a.none(),
             nb::sig("def _signature_similarity(self, sig1: str, sig2: str) -> float"),
             "Share of the parameter types that two signatures name at the same positions.")
        .def("_edge_pattern_similarity", &edge_pattern_similarity, "id1"_a.none(), "id2"_a.none(),
             nb::sig("def _edge_pattern_similarity(self, id1: int, id2: int) -> float"),
             "Overlap of the symbols that two symbols point to.");
    // Impact analysis.
    cls.def("analyze_impact", &analyze_impact, "fqn"_a.none(), "depth"_a.none() = 3,
            "include_tests"_a.none() = false,
            nb::sig("def analyze_impact(self, fqn: str, depth: int = 3, include_tests: bool = False) "
                    "-> ImpactAnalysis"),
            "Analyze what changing a symbol affects: its callers up to depth levels (1 to 5), their files, "
            "components and tests, and an impact score.")
        .def("_is_test_file", &is_test_file, "file_path"_a.none(),
             nb::sig("def _is_test_file(self, file_path: str) -> bool"),
             "Whether a path looks like a test file's.")
        .def("_get_components_for_files", &get_components_for_files, "file_paths"_a.none(),
             nb::sig("def _get_components_for_files(self, file_paths: list[str]) -> list[str]"),
             "The distinct names of the components of some files.")
        .def("_calculate_impact_score", &calculate_impact_score, "affected_file_count"_a.none(),
             "affected_component_count"_a.none(),
             nb::sig("def _calculate_impact_score(self, affected_file_count: int, affected_component_count: int) "
                     "-> float"),
             "Score from 0.0 to 1.0 that grows with the share of files and the number of components affected.");
    // Registered as an ordinary method of the class, like the component lookups in the chain
    // above; the separate statement does not change how Python sees it.
    cls.def("get_component_by_id", &get_component_by_id, "component_id"_a.none(),
            nb::sig("def get_component_by_id(self, component_id: int) -> Component | None"),
            "Get a component by its id.");
    // Test mapping.
    cls.def("get_tests_for", &get_tests_for, "path"_a.none(), "include_indirect"_a.none() = false,
            nb::sig("def get_tests_for(self, path: str, include_indirect: bool = False) -> dict[str, typing.Any]"),
            "Find the test files that reference a file's symbols, optionally also through the files that "
            "reference it in turn.")
        .def("get_code_for_test", &get_code_for_test, "path"_a.none(),
             nb::sig("def get_code_for_test(self, path: str) -> dict[str, typing.Any]"),
             "Find the source files whose symbols a test file references.");
    // Duplicate code.
    cls.def("find_duplicates", &find_duplicates, "similarity_threshold"_a.none() = 0.7, "min_lines"_a.none() = 5,
            "kinds"_a.none() = nb::none(), "component"_a.none() = nb::none(), "source_only"_a.none() = false,
            "limit"_a.none() = 50, "offset"_a.none() = 0,
            nb::sig("def find_duplicates(self, similarity_threshold: float = 0.7, min_lines: int = 5, "
                    "kinds: list[str] | None = None, component: str | None = None, source_only: bool = False, "
                    "limit: int = 50, offset: int = 0) -> dict[str, typing.Any]"),
            "Find groups of large functions and methods that look alike, most similar first.")
        .def("_calculate_duplicate_similarity", &calculate_duplicate_similarity, "id1"_a.none(), "id2"_a.none(),
             "name1"_a.none(), "name2"_a.none(), "sig1"_a.none(), "sig2"_a.none(), "lines1"_a.none(),
             "lines2"_a.none(),
             nb::sig("def _calculate_duplicate_similarity(self, id1: int, id2: int, name1: str, name2: str, "
                     "sig1: str, sig2: str, lines1: int, lines2: int) -> float"),
             "The unrounded similarity score of two symbols.");
    // recall_understanding records an access on each call, while _get_understanding_readonly
    // returns the same entry without one. A caller that only inspects entries should use the
    // read-only one, because get_understanding_stats can sort by access_count, and recalled
    // inspections would change that order.
    cls.def("store_understanding", &store_understanding, "scope"_a.none(), "target_path"_a.none(),
            "understanding"_a.none(),
            nb::sig("def store_understanding(self, scope: str, target_path: str, "
                    "understanding: dict[str, typing.Any]) -> int"),
            "Store what an agent worked out about a target; returns the entry's new id, or 0.")
        .def("recall_understanding", &recall_understanding, "target"_a.none(),
             nb::sig("def recall_understanding(self, target: str) -> AIUnderstanding | None"),
             "Recall the entry of a target with its freshness, recording the access.")
        .def("_check_understanding_freshness", &check_understanding_freshness, "scope"_a.none(),
             "target_path"_a.none(), "source_hash"_a.none(),
             nb::sig("def _check_understanding_freshness(self, scope: str, target_path: str, "
                     "source_hash: str | None) -> bool"),
             "Whether the indexed source of an entry is unchanged since it was stored.")
        .def("_get_understanding_readonly", &get_understanding_readonly, "target"_a.none(),
             nb::sig("def _get_understanding_readonly(self, target: str) -> AIUnderstanding | None"),
             "The entry of a target with its freshness, without recording an access.")
        .def("_parse_understanding_target", &parse_understanding_target, "target"_a.none(),
             nb::sig("def _parse_understanding_target(self, target: str) -> tuple[str, str]"),
             "The scope and stored target path of a target text.")
        .def("invalidate_understanding", &invalidate_understanding, "target_path"_a.none(),
             nb::sig("def invalidate_understanding(self, target_path: str) -> int"),
             "Delete the entries of a file and its classes; returns how many.")
        .def("invalidate_understanding_for_module", &invalidate_understanding_for_module, "module_path"_a.none(),
             nb::sig("def invalidate_understanding_for_module(self, module_path: str) -> int"),
             "Delete the entries of a directory and of everything below it; returns how many.");
    // Both sets are stored on the class before keep reads them back through cls.attr, so the kept
    // objects are the very frozensets the class holds. Rebinding Repository._VALID_SCOPES from
    // Python afterwards replaces the class attribute but not the kept object, so whatever reads
    // in.valid_scopes still sees the four scopes set here.
    cls.attr("_VALID_SORT_BY") = text_set({"importance", "access_count", "target"});
    cls.attr("_VALID_SCOPES") = text_set({"file", "class", "module", "project"});
    keep(in.valid_sort_by, cls.attr("_VALID_SORT_BY"));
    keep(in.valid_scopes, cls.attr("_VALID_SCOPES"));
    // def_static makes these callable without an instance, as Repository._escape_like(text) or
    // through any instance, with no self argument. With ESCAPE '\\', the LIKE wildcards % and _
    // count as literal characters once a backslash precedes them, so a text such as 50% must be
    // escaped before it can match only itself.
    cls.def_static("_escape_glob", &escape_glob, "pattern"_a.none(),
                   nb::sig("def _escape_glob(pattern: str) -> str"),
                   "Escape the GLOB special characters of a text so that it matches itself.")
        .def_static("_escape_like", &escape_like, "pattern"_a.none(), nb::sig("def _escape_like(pattern: str) -> str"),
                    "Escape the LIKE special characters of a text for use with ESCAPE '\\'.")
        .def("get_understanding_stats", &get_understanding_stats, "limit"_a.none() = 50, "offset"_a.none() = 0,
             "filter_pattern"_a.none() = nb::none(), "scope_filter"_a.none() = nb::none(),
             "sort_by"_a.none() = "importance", "include_fresh"_a.none() = true,
             "case_insensitive"_a.none() = true,
             nb::sig("def get_understanding_stats(self, limit: int = 50, offset: int = 0, "
                     "filter_pattern: str | None = None, scope_filter: str | None = None, "
                     "sort_by: str = 'importance', include_fresh: bool = True, case_insensitive: bool = True) "
                     "-> dict[str, typing.Any]"),
             "Statistics of the understanding cache by scope, with one page of entries.")
        .def("get_related_understanding", &get_related_understanding, "target_path"_a.none(),
             "max_related"_a.none() = 5,
             nb::sig("def get_related_understanding(self, target_path: str, max_related: int = 5) "
                     "-> list[dict[str, typing.Any]]"),
             "Summaries of the entries that a target's entry names as related.")
        .def("cleanup_stale_understanding", &cleanup_stale_understanding, "max_age_days"_a.none() = 30,
             nb::sig("def cleanup_stale_understanding(self, max_age_days: int = 30) -> int"),
             "Delete the entries not stored or recalled within max_age_days days; returns how many.");

    // 8. create_repository.
    m.def("create_repository", &create_repository, "db_path"_a.none(),
          nb::sig("def create_repository(db_path: str | os.PathLike[str]) -> Repository"),
          "Open the index database at db_path, create its schema, and return a Repository over it.");

    // 9. For tests and benchmarks: duplicate search with every pair of a bucket scored.
    m.def("_find_duplicates_all_pairs", &find_duplicates_all_pairs, "repository"_a,
          "similarity_threshold"_a.none() = 0.7, "min_lines"_a.none() = 5, "kinds"_a.none() = nb::none(),
          "component"_a.none() = nb::none(), "source_only"_a.none() = false, "limit"_a.none() = 50,
          "offset"_a.none() = 0,
          nb::sig("def _find_duplicates_all_pairs(repository: Repository, similarity_threshold: float = 0.7, "
                  "min_lines: int = 5, kinds: list[str] | None = None, component: str | None = None, "
                  "source_only: bool = False, limit: int = 50, offset: int = 0) -> dict[str, typing.Any]"),
          "Repository.find_duplicates scoring every pair of a bucket, where it skips the pairs that cannot "
          "reach the threshold: the same answer, slower.");
}
