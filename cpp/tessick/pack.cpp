// Pack assembly: the fit test, the entry maps with their enrichments, snippets and token estimates.
#include "core/confined_file.hpp"
#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "host/root_reader.hpp"
#include "tessick/builder.hpp"
#include "tessick/parameters.hpp"
#include "tessick/snippets.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace dq::tessick {
namespace {

using namespace nb::literals;

// These are entry positions, counted among symbols already packed, below which the costlier
// lookups run. Related symbols and the test check run for the first five entries, a usage example
// for the first three. A skipped symbol takes no position.
constexpr Py_ssize_t kRelatedAndTestsBelow = 5;
constexpr Py_ssize_t kUsageExampleBelow = 3;

using host::add;
using host::attr;
using host::call_method;
using host::checked;

// Uses Python's own >, so token counts and budgets may be any comparable Python numbers.
bool greater_than(nb::handle a, nb::handle b) { return host::compare(a, b, Py_GT); }

// A value that cannot be converted raises its pending Python error. Clamping to a quarter of the
// range keeps the sum or difference of two clamped values inside 64 bits.
std::int64_t as_int64(nb::handle value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // Beyond 64 bits only the sign matters to the line arithmetic.
    if (overflow) return overflow > 0 ? INT64_MAX / 4 : INT64_MIN / 4;
    return v;
}

// Hands `bytes` to the native _extract_snippet for the call that receives
// `path`, and takes them back afterwards, also when the call raises; a pack
// built within that call hands over its own.
class SnippetSourceScope {
public:
    SnippetSourceScope(Builder& b, nb::handle path, std::string_view bytes)
        : b_(b), outer_(b.snippet_source), source_{path.ptr(), bytes} {
        b.snippet_source = &source_;
    }
    ~SnippetSourceScope() { b_.snippet_source = outer_; }
    SnippetSourceScope(const SnippetSourceScope&) = delete;
    SnippetSourceScope& operator=(const SnippetSourceScope&) = delete;

private:
    Builder& b_;
    const SnippetSource* outer_;
    // The builder points at this member, so the pointer is only valid while the scope lives; the
    // buffer behind the bytes view must outlive the scope too.
    SnippetSource source_;
};

}  // namespace

// Packs greedily and keeps going past a symbol that does not fit, so a smaller later one can fill
// the gap. Example: with a budget of 800 and 780 used, a cost of 30 gives 810 > 800 and is
// skipped. A later cost of 20 gives exactly 800 and is packed.
nb::object build_pack(Builder& b, nb::handle ranked, nb::handle max_tokens, nb::handle include_snippets,
                      nb::handle repo_root) {
    nb::object self = self_of(b);
    nb::object pack = nb::borrow(loaded().context_pack_cls)();
    nb::object symbols = attr<"symbols">(pack);
    nb::object files = attr<"files">(pack);
    nb::set seen_files;
    nb::object snippet_lines = nb::int_(0);
    const bool snippets = host::truthy(include_snippets) && !repo_root.is_none();
    // One reader per pack: every snippet file is opened beneath the root's
    // descriptor, and the bytes read are the bytes the snippet is cut from.
    std::unique_ptr<files::RootReader> reader;
    if (snippets) reader = host::root_reader(repo_root);

    // This is ranked[:self.MAX_SYMBOLS], with the limit looked up on the builder at each call.
    nb::object head = host::slice(ranked, nb::handle(), attr<"MAX_SYMBOLS">(self));
    for (nb::handle item : head) {
        nb::object symbol = attr<"symbol">(item);
        nb::object file_path = attr<"file_path">(item);
        const bool has_path = host::truthy(file_path);
        nb::object cost = call_method<"token_count">(symbol);
        nb::object tokens_used = attr<"tokens_used">(pack);
        if (greater_than(add(tokens_used, cost), max_tokens)) continue;

        host::ResultMap entry;
        entry.set_attr<"fqn">(symbol).set_attr<"name">(symbol).set_attr<"kind">(symbol);
        // A missing or empty path is stored as "", and it keeps the symbol out of `files` and out
        // of snippet reading.
        entry.set<"file">(has_path ? nb::object(file_path) : nb::object(nb::str("")));
        entry.set_attr<"line", "start_line">(symbol).set_attr<"signature">(symbol).set_attr<"docstring">(symbol);
        entry.set_attr<"docstring_truncated">(symbol);
        // set_if_true drops None and empty results, so an absent key means nothing was found.
        entry.set_if_true<"parameters">(call_method<"_extract_parameters">(self, attr<"docstring">(symbol)));
        const Py_ssize_t position = nb::len(symbols);
        if (position < kRelatedAndTestsBelow)
            entry.set_if_true<"related">(call_method<"_get_related_symbols">(self, symbol, file_path));
        if (position < kUsageExampleBelow)
            entry.set_if_true<"usage_example">(call_method<"_get_usage_example">(self, symbol));
        if (position < kRelatedAndTestsBelow && host::truthy(call_method<"_has_tests">(self, file_path)))
            entry.set<"has_tests">(nb::bool_(true));

        if (snippets && has_path) {
            // This is repo_root / file_path by Python's / operator. The identity of this object
            // later tells the native _extract_snippet that its bytes are already read.
            nb::object joined = checked(PyNumber_TrueDivide(repo_root.ptr(), file_path.ptr()));
            // With the pack's lines used up no file is looked at.
            nb::object left = checked(PyNumber_Subtract(module_constant("MAX_TOTAL_SNIPPET_LINES").ptr(),
                                                        snippet_lines.ptr()));
            std::optional<std::string_view> bytes;
            if (reader && greater_than(left, nb::int_(0))) {
                // Bytes as the file system takes them (os.fsencode): a name that
                // is not valid UTF-8 comes back from its surrogate escapes.
                const std::string stored = host::fs_bytes(file_path);
                // The GIL is released only for the disk read, which works on native strings alone.
                nb::gil_scoped_release unlocked;
                bytes = reader->read(stored);
            }
            // When the read fails or the line budget is spent, the entry is still packed, only
            // without a snippet.
            if (bytes) {
                // An override gets the path as the root's join gives it; the
                // native reader cuts from the bytes already read.
                SnippetSourceScope source(b, joined, *bytes);
                // The call goes through self so that an override is honoured. The native version
                // matches `joined` by identity and cuts from `bytes` instead of opening the file
                // again.
                nb::object answer = call_method<"_extract_snippet">(self, joined, attr<"start_line">(symbol),
                                                                    attr<"end_line">(symbol), snippet_lines);
                nb::object text = answer[0];
                if (host::truthy(text)) {
                    entry.set<"snippet">(text);
                    snippet_lines = add(snippet_lines, answer[1]);
                    // Snippet tokens come from the module's estimate_tokens, looked up at each
                    // call, and are added after the fit test.
                    cost = add(cost, module_constant("estimate_tokens")(text));
                }
            }
        }
        call_method<"append">(symbols, entry.take());
        // Example: with 790 used, a cost of 10 reaches 800 and fits; a 50-token snippet then
        // leaves tokens_used at 850.
        host::set_attr<"tokens_used">(pack, add(attr<"tokens_used">(pack), cost));
        // `files` lists each path once, in the order it was first packed.
        if (has_path && !seen_files.contains(file_path)) {
            seen_files.add(file_path);
            call_method<"append">(files, file_path);
        }
    }
    return pack;
}

// The allowance is the pack's remaining lines: a total of 200 with 180 used leaves 20. At 0 or
// below the answer is (None, 0) without touching the file.
nb::tuple extract_snippet(Builder& b, nb::handle file_path, nb::handle start_line, nb::handle end_line,
                          nb::handle total_lines_so_far) {
    nb::object left = checked(PyNumber_Subtract(module_constant("MAX_TOTAL_SNIPPET_LINES").ptr(),
                                                total_lines_so_far.ptr()));
    const std::int64_t allowance = as_int64(left);
    if (allowance <= 0) return nb::make_tuple(nb::none(), 0);
    const std::int64_t per_symbol = as_int64(module_constant("MAX_SNIPPET_LINES_PER_SYMBOL"));
    const std::int64_t start = as_int64(start_line), end = as_int64(end_line);
    const SnippetSource* source = b.snippet_source;
    // Bytes are reused only for the very path object the scope was given; an equal path built
    // elsewhere is read from disk.
    const bool read_already = source && source->path == file_path.ptr();
    const std::string path = read_already ? std::string() : host::fs_bytes(file_path);
    std::optional<Snippet> snippet;
    {
        nb::gil_scoped_release unlocked;
        std::string raw;
        const std::optional<std::string_view> bytes = read_already ? source->bytes : files::read_file(path, raw);
        try {
            if (bytes) snippet = snippet_of(*bytes, start, end, per_symbol, allowance);
        } catch (const std::bad_alloc&) {
            // A snippet that cannot be held: the file is unreadable.
        }
    }
    // Here the read failed or snippet_of returned nothing.
    if (!snippet) return nb::make_tuple(nb::none(), 0);
    return nb::make_tuple(host::str_from_utf8(snippet->text), snippet->lines);
}

// Returns None for an empty or missing docstring and for one with no documented parameters, never
// an empty list. Each dict has a name and a description, and a type only when the docstring gave
// one.
nb::object extract_parameters(Builder&, nb::handle docstring) {
    if (!host::truthy(docstring)) return nb::none();
    const std::vector<Parameter> found = tessick::extract_parameters(host::utf8(docstring));
    if (found.empty()) return nb::none();
    nb::list out;
    for (const Parameter& p : found) {
        host::ResultMap m;
        m.set<"name">(host::str_from_utf8(p.name)).set<"description">(host::str_from_utf8(p.description));
        if (p.type) m.set<"type">(host::str_from_utf8(*p.type));
        out.append(m.take());
    }
    return out;
}

// Computes int(len / chars_per_token), raised to 1. "hello world" gives int(11 / 4) = 2, and "abc"
// gives int(0.75) = 0, which becomes 1.
nb::object estimate_tokens(nb::handle text, nb::handle chars_per_token) {
    if (!host::truthy(text)) return nb::int_(0);
    nb::object length = nb::int_(nb::len(text));
    nb::object share = checked(PyNumber_Long(checked(PyNumber_TrueDivide(length.ptr(), chars_per_token.ptr())).ptr()));
    nb::object one = nb::int_(1);
    return greater_than(one, share) ? one : share;
}

}  // namespace dq::tessick
