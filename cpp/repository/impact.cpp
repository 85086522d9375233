// analyze_impact and its helpers: the breadth-first callers walk, test files, components, the score.
#include "repository/impact.hpp"

#include "core/test_paths.hpp"
#include "host/py.hpp"
#include "host/round.hpp"
#include "host/result_map.hpp"
#include "repository/construction.hpp"
#include "repository/symbols_store.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace dq::repository {

namespace {

// Callers are the sources of "call" edges into a target, limited to files of a source language;
// the open "IN (" is completed by in_list with one placeholder per language.
constexpr const char* kCallersHead =
    "SELECT DISTINCT s.id, s.name, s.kind, s.fqn, s.start_line, f.path FROM edges e "
    "JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
    "WHERE e.target_id = ? AND e.kind = 'call' AND f.language IN (";

constexpr const char* kComponentsHead =
    "SELECT DISTINCT c.name FROM files f JOIN components c ON f.component_id = c.id WHERE f.path IN (";

// The names pair by position with the values array in impact_analysis, so the two orders must stay
// aligned.
constexpr const char* kImpactNames[] = {"fqn",           "direct_callers",      "transitive_callers",
                                        "affected_files", "affected_components", "affected_tests",
                                        "impact_score",  "depth"};
constinit FieldNames kImpactFields{kImpactNames};

// Copies any iterable, a set included, into a new list.
nb::list new_list(nb::handle items) { return nb::borrow<nb::list>(host::checked(PySequence_List(items.ptr()))); }

nb::list sorted_list(nb::handle items) {
    nb::list list = new_list(items);
    // The sort is in place and raises when the items cannot be compared with "<".
    if (PyList_Sort(list.ptr()) < 0) throw nb::python_error();
    return list;
}

nb::object impact_analysis(nb::handle fqn, nb::handle direct, nb::handle transitive, nb::handle files,
                           nb::handle components, nb::handle tests, nb::handle score, nb::handle depth) {
    const nb::object values[] = {nb::borrow(fqn),        nb::borrow(direct), nb::borrow(transitive),
                                 nb::borrow(files),      nb::borrow(components), nb::borrow(tests),
                                 nb::borrow(score),      nb::borrow(depth)};
    return call_by_name(loaded().impact_analysis_cls, values, kImpactFields);
}

nb::dict caller_entry(nb::handle row, nb::handle level) {
    using namespace host;
    return map_of<Key<"id">, Key<"name">, Key<"kind">, Key<"fqn">, Key<"line">, Key<"file">, Key<"depth">>(
        row_item(row, 0), row_item(row, 1), row_item(row, 2), row_item(row, 3), row_item(row, 4),
        row_item(row, 5), level);
}

// (symbol_id, *languages).
nb::tuple callers_params(nb::handle symbol_id, const nb::tuple& languages) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(languages.size());
    nb::object params = host::checked(PyTuple_New(n + 1));
    // PyTuple_SET_ITEM steals a reference, so each item is borrowed and released into its slot;
    // every slot is filled before the tuple is returned.
    PyTuple_SET_ITEM(params.ptr(), 0, nb::borrow(symbol_id).release().ptr());
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(params.ptr(), i + 1, nb::borrow(languages[i]).release().ptr());
    return nb::borrow<nb::tuple>(params);
}

}  // namespace

bool is_test_file(const Repository&, nb::handle file_path) {
    return paths::is_test_path(host::utf8(file_path));
}

nb::list get_components_for_files(const Repository& repo, nb::handle file_paths) {
    // An empty or falsy argument returns [] without a statement.
    if (!host::truthy(file_paths)) return nb::list();
    // The paths travel as one value, so no set of affected files meets the
    // database's limit on bound parameters.
    nb::list names;
    for (nb::handle row : fetchall(repo, in_json_list(kComponentsHead, kListTexts), nb::make_tuple(json_list(file_paths)))) {
        names.append(row_item(row, 0));
    }
    return names;
}

nb::object calculate_impact_score(const Repository& repo, nb::handle affected_file_count,
                                  nb::handle affected_component_count) {
    // No affected files scores 0.0 without reading the stats.
    if (host::equals(affected_file_count, nb::int_(0))) return nb::float_(0.0);

    nb::object stats = get_stats(repo);
    nb::object total = host::call_method<"get">(stats, host::interned<"files">(), nb::int_(1));
    // A stored count of 0 or None falls back to 1, so the division below cannot divide by zero.
    if (!host::truthy(total)) total = nb::int_(1);
    nb::object ratio_obj = host::checked(PyNumber_TrueDivide(affected_file_count.ptr(), total.ptr()));
    double file_ratio = PyFloat_AsDouble(ratio_obj.ptr());
    if (file_ratio == -1.0 && PyErr_Occurred()) throw nb::python_error();
    if (1.0 < file_ratio) file_ratio = 1.0;

    // Adding one makes zero components give log(1) = 0, and so a factor of 0.3.
    nb::object plus_one = host::add(affected_component_count, nb::int_(1));
    const double components = PyFloat_AsDouble(plus_one.ptr());
    if (components == -1.0 && PyErr_Occurred()) throw nb::python_error();
    // Matches math.log, which raises ValueError for values that are not positive.
    if (!(components > 0.0)) throw nb::value_error("math domain error");
    // For example, 2 components give 0.3 + 0.15 * log(3) ≈ 0.465; the cap is reached only from
    // about 106 components.
    double component_factor = 0.3 + 0.15 * std::log(components);
    if (1.0 < component_factor) component_factor = 1.0;

    // For example, 10 of 100 files and 2 components give 0.6 * 0.1 + 0.4 * 0.465 ≈ 0.246 after
    // rounding.
    double score = 0.6 * file_ratio + 0.4 * component_factor;
    if (1.0 < score) score = 1.0;
    return host::py_round(score, 3);
}

nb::object analyze_impact(const Repository& repo, nb::handle fqn, nb::handle depth, nb::handle include_tests) {
    // The clamped depth is what the result reports, also when the symbol is not found.
    nb::object steps = clamp(depth, 1, 5);
    nb::object symbol = get_symbol_by_fqn(repo, fqn);
    nb::object symbol_id = symbol.is_none() ? nb::none() : host::attr<"id">(symbol);
    // An unknown FQN, or a symbol without an id, gives an empty analysis without any caller query.
    if (symbol_id.is_none()) {
        return impact_analysis(fqn, nb::list(), nb::list(), nb::list(), nb::list(), nb::list(), nb::float_(0.0),
                               steps);
    }

    const long levels = PyLong_AsLong(steps.ptr());
    if (levels == -1 && PyErr_Occurred()) throw nb::python_error();
    const bool with_tests = host::truthy(include_tests);
    const nb::tuple languages = source_languages();
    // The statement is built once and reused for every target at every level.
    const nb::str callers_sql = in_list(kCallersHead, languages.size());

    nb::set visited;
    // Seeding the set with the symbol itself keeps a call cycle back to it from listing it as its
    // own caller.
    visited.add(symbol_id);
    std::vector<nb::object> current_level{symbol_id};
    nb::list direct, transitive;
    nb::set affected_files, affected_tests;
    for (long level = 1; level <= levels; ++level) {
        nb::int_ level_obj(level);
        // Level 1 fills the direct callers; every deeper level goes to the transitive list.
        nb::list& callers = level == 1 ? direct : transitive;
        std::vector<nb::object> next_level;
        for (const nb::object& target : current_level) {
            nb::object rows = fetchall(repo, callers_sql, callers_params(target, languages));
            for (nb::handle row : rows) {
                nb::object caller_id = row_item(row, 0);
                // Each caller is listed once, at the shallowest level where it is first seen, and
                // is walked from only once.
                if (visited.contains(caller_id)) continue;
                visited.add(caller_id);
                next_level.push_back(caller_id);
                callers.append(caller_entry(row, level_obj));
                nb::object path = row_item(row, 5);
                affected_files.add(path);
                // Test files stay in affected_files either way; include_tests only decides whether
                // they are also collected as tests.
                if (with_tests && is_test_file(repo, path)) affected_tests.add(path);
            }
        }
        current_level = std::move(next_level);
        // The walk stops early when a level finds no new callers, so fewer than `levels` queries
        // rounds may run.
        if (current_level.empty()) break;
    }

    nb::list components = get_components_for_files(repo, new_list(affected_files));
    // The score uses the counts of distinct affected paths and of distinct component names.
    nb::object score = calculate_impact_score(repo, nb::int_(affected_files.size()), nb::int_(components.size()));
    return impact_analysis(fqn, direct, transitive, sorted_list(affected_files), sorted_list(components),
                           sorted_list(affected_tests), score, steps);
}

}  // namespace dq::repository
