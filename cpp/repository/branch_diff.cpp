// Branch diff: pages the comparison that the git utilities make and adds symbols from the index.
#include "repository/branch_diff.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/git_analyses.hpp"
#include "repository/list_page.hpp"

#include <vector>

namespace dq::repository {

namespace {

// Upper bound on the symbols added to each file of the page.
constexpr std::size_t kSymbolsPerFile = 5;

using host::interned;
using host::set_item;

}  // namespace

nb::object get_branch_diff(const Repository& repo, nb::handle repo_root, nb::handle base_branch,
                           nb::handle head_branch, nb::handle include_symbols, nb::handle limit, nb::handle offset) {
    // The git utility is imported again on every call.
    nb::object git_branch_diff = host::import_from("dovra_quendel.utils.vornish", {"get_branch_diff"})[0];
    nb::object diff =
        git_branch_diff(repo_root, nb::arg("base_branch") = base_branch, nb::arg("head_branch") = head_branch);
    // An error answer is returned without paging keys or symbols.
    if (host::contains(diff, interned<"error">())) return diff;

    // For example, with 23 files, offset 10 and limit 10, the page holds files 10 to 19, truncated
    // is true, and the hint reads "Showing 11-20 of 23".
    ListPage page = list_page(files_of(diff), offset, limit);
    if (host::truthy(include_symbols)) {
        // Built once, so function and class entries are the only kinds looked up.
        static PyObject* const kinds[] = {interned<"function">(), interned<"class">()};
        for (nb::handle file : page.items) {
            nb::object path = host::item<"path">(file);
            // Each file map of the page gets its "symbols" key in place.
            set_item(file, interned<"symbols">(), file_symbol_entries(repo, path, kinds, kSymbolsPerFile));
        }
    }

    // A single object is stored under both truncated and has_more.
    nb::object truncated = nb::bool_(page.truncated);
    set_item(diff, interned<"files">(), page.items);
    set_item(diff, interned<"total_count">(), nb::int_(page.total));
    set_item(diff, interned<"truncated">(), truncated);
    set_item(diff, interned<"has_more">(), truncated);
    set_item(diff, interned<"offset">(), offset);
    // The hint comes from the Python-level add_pagination_hint and uses the page's own item count.
    return nb::handle(loaded().add_pagination_hint)(diff, nb::int_(page.count));
}

}  // namespace dq::repository
