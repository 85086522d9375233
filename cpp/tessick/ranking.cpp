// Candidate symbols from keyword searches and exported symbols, their scores and their order.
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

constexpr Py_ssize_t kKeywordsSearched = 10;
constexpr int kPageSize = 50;
constexpr Py_ssize_t kTopUpBelow = 20;

// candidates.append(symbol) when its id is set and not seen yet.
void add_new(nb::list& candidates, nb::set& seen, nb::handle symbol) {
    nb::object id = symbol.attr("id");
    if (!host::truthy(id) || seen.contains(id)) return;
    seen.add(id);
    candidates.append(symbol);
}

// The page of a repository answer (the first of its values).
nb::object page_of(nb::handle answer) {
    PyObject* page = PySequence_GetItem(answer.ptr(), 0);
    if (!page) throw nb::python_error();
    return nb::steal(page);
}

double as_double(nb::handle value) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

bool less_than(nb::handle a, nb::handle b) { return host::compare(a, b, Py_LT); }

}  // namespace

nb::list get_candidate_symbols(Builder& b, nb::handle keywords, nb::handle component_filter) {
    nb::list candidates;
    nb::set seen;
    for (nb::handle keyword : host::slice(keywords, nb::handle(), nb::int_(kKeywordsSearched))) {
        for (nb::handle symbol : page_of(b.repository.attr("search_symbols")(keyword, "limit"_a = kPageSize)))
            add_new(candidates, seen, symbol);
    }
    const bool filtered = host::truthy(component_filter);
    if (filtered) {
        nb::object component = b.repository.attr("get_component_by_name")(component_filter);
        if (component.is_none() || !host::truthy(component.attr("id"))) {
            host::raise_value_error(nb::str("Unknown component: {}").format(component_filter));
        }
        nb::set file_ids;
        for (nb::handle file : b.repository.attr("get_files_by_component")(component.attr("id"))) {
            nb::object id = file.attr("id");
            if (host::truthy(id)) file_ids.add(id);
        }
        nb::list kept;
        for (nb::handle symbol : candidates) {
            if (file_ids.contains(symbol.attr("file_id"))) kept.append(symbol);
        }
        candidates = std::move(kept);
    }
    if (!filtered && nb::len(candidates) < kTopUpBelow) {
        for (nb::handle symbol : page_of(b.repository.attr("get_exported_symbols")("limit"_a = kPageSize)))
            add_new(candidates, seen, symbol);
    }
    return candidates;
}

nb::list rank_symbols(Builder& b, nb::handle candidates, nb::handle keywords, nb::handle include_tests,
                      nb::handle prefer_kinds) {
    nb::object self = self_of(b);
    nb::object symbol_to_path = b.repository.attr("get_file_paths_batch")(candidates);
    nb::object min_score = self.attr("MIN_RELEVANCE_SCORE");
    nb::object priorities = self.attr("KIND_PRIORITY");
    const bool tests_wanted = host::truthy(include_tests);

    struct Ranked {
        double priority;
        double score;
        nb::object item;
    };
    std::vector<Ranked> ranked;
    for (nb::handle symbol : candidates) {
        nb::object score = self.attr("_calculate_relevance_score")(symbol, keywords, prefer_kinds);
        nb::object id = symbol.attr("id");
        nb::object file_path = host::truthy(id) ? symbol_to_path.attr("get")(id) : nb::none();
        if (!tests_wanted && host::truthy(file_path) && host::truthy(self.attr("_is_test_file")(file_path))) continue;
        if (less_than(score, min_score)) continue;
        nb::object priority = priorities.attr("get")(symbol.attr("kind"), 0);
        ranked.push_back({as_double(priority), as_double(score),
                          nb::borrow(loaded().ranked_symbol_cls)("symbol"_a = symbol, "score"_a = score,
                                                                 "file_path"_a = file_path)});
    }
    // Highest (priority, score) first; equal pairs keep their candidate order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
        return x.priority != y.priority ? x.priority > y.priority : x.score > y.score;
    });
    nb::list out;
    for (Ranked& r : ranked) out.append(r.item);
    return out;
}

bool is_test_file(Builder&, nb::handle file_path) { return is_test_code_path(host::utf8(file_path)); }

nb::object calculate_relevance_score(Builder& b, nb::handle symbol, nb::handle keywords, nb::handle prefer_kinds) {
    nb::object self = self_of(b);
    const double name_score = as_double(self.attr("_calculate_name_match")(symbol, keywords));
    const double export_score = host::truthy(symbol.attr("is_export")) ? 1.0 : 0.0;
    const double centrality_score = as_double(self.attr("_calculate_centrality")(symbol));
    // Added left to right, as the host's expression does (no fused operations).
    const double total = name_score * as_double(self.attr("NAME_MATCH_WEIGHT")) +
                         export_score * as_double(self.attr("EXPORT_WEIGHT")) +
                         centrality_score * as_double(self.attr("CENTRALITY_WEIGHT"));
    nb::object kind = symbol.attr("kind");
    double kind_weight = as_double(self.attr("KIND_WEIGHTS").attr("get")(kind, 1.0));
    if (host::truthy(prefer_kinds) && host::contains(prefer_kinds, kind)) kind_weight *= 1.5;
    return nb::float_(total * kind_weight);
}

nb::object calculate_name_match(Builder&, nb::handle symbol, nb::handle keywords) {
    const std::string name = text::py_lower(host::utf8(symbol.attr("name")));
    const std::string fqn = text::py_lower(host::utf8(symbol.attr("fqn")));
    double best = 0.0;
    for (nb::handle keyword : keywords) {
        const std::string kw = text::py_lower(host::utf8(keyword));
        double score = 0.0;
        if (kw == name) {
            score = 1.0;
        } else if (name.starts_with(kw)) {
            score = 0.8;
        } else if (name.find(kw) != std::string::npos) {
            score = 0.6;
        } else if (fqn.find(kw) != std::string::npos) {
            score = 0.4;
        }
        best = std::max(best, score);
    }
    return nb::float_(best);
}

nb::object calculate_centrality(Builder& b, nb::handle symbol) {
    nb::object id = symbol.attr("id");
    if (id.is_none()) return nb::float_(0.0);
    nb::object count = b.repository.attr("get_incoming_edge_count")(id);
    nb::object share = host::checked(PyNumber_TrueDivide(count.ptr(), nb::float_(20.0).ptr()));
    nb::object cap = nb::float_(1.0);
    return less_than(share, cap) ? share : cap;
}

}  // namespace dq::tessick
