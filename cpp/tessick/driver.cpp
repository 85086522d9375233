// build_context_pack runs the steps in order; keyword extraction and recommendations at the boundary.
#include "core/text.hpp"
#include "core/unicode_lower.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "tessick/builder.hpp"
#include "tessick/keywords.hpp"

#include <string>
#include <string_view>

namespace dq::tessick {
namespace {

using namespace nb::literals;
using host::attr;
using host::call_method;
using text::contains;

// Bounds the value to the Unicode range before asking Python's own uppercase table, so the
// Python-free keyword code splits on exactly the characters str.isupper would accept; anything
// beyond U+10FFFF counts as not upper.
bool host_is_upper(char32_t c) { return c < 0x110000 && Py_UNICODE_ISUPPER(static_cast<Py_UCS4>(c)); }

nb::list str_list(const std::vector<std::string>& items) {
    nb::list out;
    for (const std::string& item : items) out.append(host::str_from_utf8(item));
    return out;
}

// The task is about tests: one of these occurs anywhere in the lowered task.
bool mentions_tests(std::string_view task_lower) {
    // Substring tests on the lowered task, not whole-word matches; the first hit returns.
    for (std::string_view word : {"test", "tests", "testing", "spec", "unittest", "pytest"}) {
        if (contains(task_lower, word)) return true;
    }
    return false;
}

}  // namespace

// Each step is reached through attribute lookup on self, so an override of any underscored method
// in a subclass replaces that step here.
nb::object build_context_pack(Builder& b, nb::object task, nb::object token_budget, nb::object component_filter,
                              nb::object include_snippets, nb::object repo_root, nb::object prefer_kinds) {
    nb::object self = self_of(b);
    nb::object keywords = call_method<"_extract_keywords">(self, task);
    const bool include_tests = mentions_tests(text::py_lower(host::utf8(task)));
    nb::object candidates = call_method<"_get_candidate_symbols">(self, keywords, component_filter);
    nb::object ranked = attr<"_rank_symbols">(self)(candidates, keywords, "include_tests"_a = include_tests,
                                                    "prefer_kinds"_a = prefer_kinds);
    // int(token_budget * 1.05): the fit test allows five percent more.
    nb::object scaled = host::checked(PyNumber_Multiply(token_budget.ptr(), nb::float_(1.05).ptr()));
    // PyNumber_Long truncates toward zero: a budget of 1000 becomes 1050, one of 999 becomes 1048
    // from 1048.95.
    nb::object max_tokens = host::checked(PyNumber_Long(scaled.ptr()));
    nb::object pack = call_method<"_build_pack">(self, ranked, max_tokens, include_snippets, repo_root);
    // Recommendations are made from pack.symbols after packing, so they reflect only what fit the
    // budget, not every ranked candidate.
    host::set_attr<"recommendations">(pack,
                                      call_method<"_generate_recommendations">(self, task, attr<"symbols">(pack)));
    host::set_attr<"indexing_in_progress">(pack, attr<"_indexing_in_progress">(self));
    host::set_attr<"progress">(pack, attr<"_indexing_progress">(self));
    return pack;
}

nb::list extract_keywords(Builder&, nb::handle task) {
    return str_list(tessick::extract_keywords(host::utf8(task), host_is_upper));
}

nb::list split_camel_case(Builder&, nb::handle word) {
    return str_list(tessick::split_camel_case(host::utf8(word), host_is_upper));
}

// Each entry is read as a mapping through get, a missing kind counting as unknown; only the exact
// string function is counted. For three entries, one a function, and the task Add tests for the
// API, all three of the last messages are returned.
nb::list generate_recommendations(Builder&, nb::handle task, nb::handle symbols) {
    Py_ssize_t entries = 0, functions = 0;
    for (nb::handle entry : symbols) {
        ++entries;
        nb::object kind = call_method<"get">(entry, host::interned<"kind">(), host::interned<"unknown">());
        if (host::equals(kind, host::interned<"function">())) ++functions;
    }
    const std::string task_lower = text::py_lower(host::utf8(task));
    nb::list out;
    if (entries == 0) {
        out.append("No matching symbols found. Try broader search terms.");
    } else if (entries < 5) {
        out.append("Few symbols matched. Consider exploring related components.");
    }
    // Both tests use the lowered task, so Testing or API match as well.
    if (contains(task_lower, "test") && functions > 0) out.append("Found functions - consider their test requirements.");
    if (contains(task_lower, "api") || contains(task_lower, "endpoint"))
        out.append("Check for related API handlers and middleware.");
    // At most three by construction: the first two texts exclude each other.
    return out;
}

}  // namespace dq::tessick
