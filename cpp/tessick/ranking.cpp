// Candidate symbols from keyword searches and exported symbols, their scores and their order.
#include "core/text.hpp"
#include "core/unicode_lower.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "tessick/builder.hpp"
#include "tessick/test_paths.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace dq::tessick {
namespace {

using namespace nb::literals;
using host::attr;
using host::call_method;

// Only the first ten keywords are searched, each asking the repository for one page of kPageSize
// (50) symbols, so the searches yield at most 500 symbols before duplicates are dropped.
constexpr Py_ssize_t kKeywordsSearched = 10;
constexpr int kPageSize = 50;
// Exported symbols are added only when there is no component filter and fewer than 20 candidates
// were found.
constexpr Py_ssize_t kTopUpBelow = 20;

// candidates.append(symbol) when its id is set and not seen yet.
void add_new(nb::list& candidates, nb::set& seen, nb::handle symbol) {
    // A symbol whose id is falsy (None, 0, empty) is skipped. The seen set is keyed by id, so a
    // symbol returned for two keywords keeps the position of its first appearance.
    nb::object id = attr<"id">(symbol);
    if (!host::truthy(id) || seen.contains(id)) return;
    seen.add(id);
    candidates.append(symbol);
}

// The page of a repository answer (the first of its values).
nb::object page_of(nb::handle answer) { return host::checked(PySequence_GetItem(answer.ptr(), 0)); }

// PyFloat_AsDouble signals failure by returning -1.0 with an error set, and -1.0 is also a valid
// value, so both are checked before the pending error is rethrown.
double as_double(nb::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

// Comparison uses the host's own < operator, so ints, floats and other numbers compare exactly as
// they would in Python.
bool less_than(nb::handle a, nb::handle b) { return host::compare(a, b, Py_LT); }

}  // namespace

nb::list get_candidate_symbols(Builder& b, nb::handle keywords, nb::handle component_filter) {
    nb::list candidates;
    nb::set seen;
    // The slice is keywords[:10], so the keywords object must support slicing.
    for (nb::handle keyword : host::slice(keywords, nb::handle(), nb::int_(kKeywordsSearched))) {
        for (nb::handle symbol : page_of(attr<"search_symbols">(b.repository)(keyword, "limit"_a = kPageSize)))
            add_new(candidates, seen, symbol);
    }
    // With a filter, only candidates whose file_id belongs to one of the component's files are
    // kept, and the exported-symbol top-up is skipped, so a filtered result may hold fewer than 20
    // symbols.
    const bool filtered = host::truthy(component_filter);
    if (filtered) {
        nb::object component = call_method<"get_component_by_name">(b.repository, component_filter);
        if (component.is_none() || !host::truthy(attr<"id">(component))) {
            // A missing component and a component with a falsy id both raise ValueError before any
            // filtering happens.
            host::raise_value_error(nb::str("Unknown component: {}").format(component_filter));
        }
        nb::set file_ids;
        for (nb::handle file : call_method<"get_files_by_component">(b.repository, attr<"id">(component))) {
            nb::object id = attr<"id">(file);
            if (host::truthy(id)) file_ids.add(id);
        }
        nb::list kept;
        for (nb::handle symbol : candidates) {
            if (file_ids.contains(attr<"file_id">(symbol))) kept.append(symbol);
        }
        candidates = std::move(kept);
    }
    // Symbols already seen in the searches are not added twice, because the same seen set is
    // reused here.
    if (!filtered && nb::len(candidates) < kTopUpBelow) {
        for (nb::handle symbol : page_of(attr<"get_exported_symbols">(b.repository)("limit"_a = kPageSize)))
            add_new(candidates, seen, symbol);
    }
    return candidates;
}

nb::list rank_symbols(Builder& b, nb::handle candidates, nb::handle keywords, nb::handle include_tests,
                      nb::handle prefer_kinds) {
    nb::object self = self_of(b);
    // All file paths are fetched in one batch before the loop. Each symbol's path is then looked
    // up by id, and a symbol without an id gets None.
    nb::object symbol_to_path = call_method<"get_file_paths_batch">(b.repository, candidates);
    nb::object min_score = attr<"MIN_RELEVANCE_SCORE">(self);
    nb::object priorities = attr<"KIND_PRIORITY">(self);
    const bool tests_wanted = host::truthy(include_tests);

    struct Ranked {
        double priority;
        double score;
        nb::object item;
    };
    std::vector<Ranked> ranked;
    for (nb::handle symbol : candidates) {
        nb::object score = call_method<"_calculate_relevance_score">(self, symbol, keywords, prefer_kinds);
        nb::object id = attr<"id">(symbol);
        nb::object file_path = host::truthy(id) ? call_method<"get">(symbol_to_path, id) : nb::none();
        // The test check runs only when a path is known, and it goes through the instance, so a
        // subclass's _is_test_file is used.
        if (!tests_wanted && host::truthy(file_path) && host::truthy(call_method<"_is_test_file">(self, file_path)))
            continue;
        // A score equal to MIN_RELEVANCE_SCORE is kept; only strictly lower scores are dropped.
        if (less_than(score, min_score)) continue;
        // A kind that is missing from KIND_PRIORITY gets priority 0, which sorts it after every
        // kind with a positive priority.
        nb::object priority = call_method<"get">(priorities, attr<"kind">(symbol), nb::int_(0));
        // Priority and score are converted to doubles here, so a non-numeric value raises before
        // sorting. The RankedSymbol record is built at the same time.
        ranked.push_back({as_double(priority), as_double(score),
                          nb::borrow(loaded().ranked_symbol_cls)("symbol"_a = symbol, "score"_a = score,
                                                                 "file_path"_a = file_path)});
    }
    // Highest (priority, score) first; equal pairs keep their candidate order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
        // The sort is descending on priority and then on score. For example, (priority 2, score
        // 0.3) comes before (priority 1, score 0.9).
        return x.priority != y.priority ? x.priority > y.priority : x.score > y.score;
    });
    nb::list out;
    for (Ranked& r : ranked) out.append(r.item);
    return out;
}

bool is_test_file(Builder&, nb::handle file_path) { return is_test_code_path(host::utf8(file_path)); }

nb::object calculate_relevance_score(Builder& b, nb::handle symbol, nb::handle keywords, nb::handle prefer_kinds) {
    nb::object self = self_of(b);
    // All three parts are fetched through the instance, so subclass overrides of the helpers and
    // of the weight attributes take effect.
    const double name_score = as_double(call_method<"_calculate_name_match">(self, symbol, keywords));
    const double export_score = host::truthy(attr<"is_export">(symbol)) ? 1.0 : 0.0;
    const double centrality_score = as_double(call_method<"_calculate_centrality">(self, symbol));
    // Added left to right, as the host's expression does (no fused operations).
    const double total = name_score * as_double(attr<"NAME_MATCH_WEIGHT">(self)) +
                         export_score * as_double(attr<"EXPORT_WEIGHT">(self)) +
                         centrality_score * as_double(attr<"CENTRALITY_WEIGHT">(self));
    nb::object kind = attr<"kind">(symbol);
    // A kind that is missing from KIND_WEIGHTS gets weight 1.0. When the kind is in prefer_kinds,
    // the weight is multiplied by 1.5: a total of 0.6 with weight 1.0 becomes 0.9.
    double kind_weight = as_double(call_method<"get">(attr<"KIND_WEIGHTS">(self), kind, nb::float_(1.0)));
    if (host::truthy(prefer_kinds) && host::contains(prefer_kinds, kind)) kind_weight *= 1.5;
    return nb::float_(total * kind_weight);
}

nb::object calculate_name_match(Builder&, nb::handle symbol, nb::handle keywords) {
    // Names are lowered with the host's lower-case rules, so non-ASCII letters match as they would
    // in Python.
    const std::string name = text::py_lower(host::utf8(attr<"name">(symbol)));
    const std::string fqn = text::py_lower(host::utf8(attr<"fqn">(symbol)));
    double best = 0.0;
    for (nb::handle keyword : keywords) {
        const std::string kw = text::py_lower(host::utf8(keyword));
        double score = 0.0;
        // Each keyword gets the best tier it reaches: 1.0 for an exact name match, 0.8 for a
        // prefix of the name, 0.6 for a substring of the name, 0.4 for a substring of the fqn. For
        // example, "Pars" against name "parse_args" scores 0.8. An empty keyword is a prefix of
        // every name.
        if (kw == name) {
            score = 1.0;
        } else if (name.starts_with(kw)) {
            score = 0.8;
        } else if (text::contains(name, kw)) {
            score = 0.6;
        } else if (text::contains(fqn, kw)) {
            score = 0.4;
        }
        best = std::max(best, score);
    }
    return nb::float_(best);
}

nb::object calculate_centrality(Builder& b, nb::handle symbol) {
    nb::object id = attr<"id">(symbol);
    // Only None gives 0.0 without a query; other falsy ids are still looked up.
    if (id.is_none()) return nb::float_(0.0);
    nb::object count = call_method<"get_incoming_edge_count">(b.repository, id);
    // The incoming-edge count is divided by 20 using true division and capped at 1.0: 5 edges give
    // 0.25, and 30 edges give 1.0.
    nb::object share = host::checked(PyNumber_TrueDivide(count.ptr(), nb::float_(20.0).ptr()));
    nb::object cap = nb::float_(1.0);
    return less_than(share, cap) ? share : cap;
}

}  // namespace dq::tessick
