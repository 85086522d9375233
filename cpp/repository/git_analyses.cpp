// Helpers of the git-based analyses: branch report, symbol entries of a file, stable descending order.
#include "repository/git_analyses.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"
#include "repository/symbols_store.hpp"

#include <algorithm>
#include <numeric>

namespace dq::repository {

namespace {

// A linear scan with the host's == so kind objects of any type compare as Python would; an empty
// span matches nothing.
bool kind_in(nb::handle kind, std::span<PyObject* const> kinds) {
    for (PyObject* wanted : kinds) {
        if (host::equals(wanted, kind)) return true;
    }
    return false;
}

}  // namespace

nb::object reported_branch(nb::handle run_git_command, nb::handle repo_root, nb::handle branch) {
    // An explicit branch wins and git is not run.
    if (!branch.is_none()) return nb::borrow(branch);
    nb::list args;
    args.append(nb::handle(host::interned<"branch">()));
    args.append(nb::handle(host::interned<"--show-current">()));
    nb::object result = run_git_command(repo_root, args);
    // Only items 0 (stdout) and 2 (exit status) of the result are read.
    nb::object stdout_text = row_item(result, 0);
    nb::object status = row_item(result, 2);
    // Any non-zero status, such as outside a repository, reports no branch.
    if (!host::equals(status, nb::int_(0))) return nb::none();
    nb::object stripped = host::call_method<"strip">(stdout_text);
    return host::truthy(stripped) ? stripped : nb::none();
}

nb::list file_symbol_entries(const Repository& repo, nb::handle path, std::span<PyObject* const> kinds,
                             std::size_t max) {
    nb::list entries;
    nb::object file = get_file_by_path(repo, path);
    if (file.is_none()) return entries;
    nb::object file_id = host::attr<"id">(file);
    // An id of None or 0 ends the lookup before any symbol query.
    if (!host::truthy(file_id)) return entries;
    for (nb::handle symbol : get_symbols_by_file(repo, file_id)) {
        // The size check comes before the kind filter, so at most `max` entries are kept; with max
        // 0 the list stays empty, but the symbol query still runs.
        if (entries.size() >= max) break;
        if (!kind_in(host::attr<"kind">(symbol), kinds)) continue;
        entries.append(host::ResultMap()
                           .set_attr<"name">(symbol)
                           .set_attr<"kind">(symbol)
                           .set_attr<"fqn">(symbol)
                           .take());
    }
    return entries;
}

nb::object files_of(nb::handle mapping) {
    return host::call_method<"get">(mapping, host::interned<"files">(), nb::list());
}

nb::object paged_answer(host::ResultMap& result, const ListPage& page, nb::handle offset) {
    nb::dict answer =
        result.set<"total_count">(nb::int_(page.total))
            .set<"truncated">(nb::bool_(page.truncated))
            .set<"has_more">(nb::bool_(host::more_after(offset, nb::int_(page.count), nb::int_(page.total))))
            .set<"offset">(offset)
            .take();
    return nb::handle(loaded().add_pagination_hint)(answer, nb::int_(page.count));
}

std::vector<std::size_t> busiest_first(const std::vector<nb::object>& keys) {
    std::vector<std::size_t> order(keys.size());
    // Positions 0..n-1 start in their own order, so the stable sort keeps equal keys in that
    // order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    // An error raised by a comparison ends the sort, as it ends the host's.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return host::compare(keys[b], keys[a], Py_LT); });
    return order;
}

}  // namespace dq::repository
