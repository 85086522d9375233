// Hotspots: change counts per file from git, grouped by the index's components on request, with risk scores.
#include "repository/hotspots.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/components.hpp"
#include "repository/files_store.hpp"
#include "repository/git_analyses.hpp"
#include "repository/list_page.hpp"

#include <cstddef>
#include <vector>

namespace dq::repository {

namespace {

using host::checked;
using host::item;

// mapping[K] += value
template <host::FixedText K>
void add_to(nb::handle mapping, nb::handle value) {
    // The sum is written back, because for immutable ints the in-place add returns a new object
    // and leaves the stored value unchanged.
    nb::object sum = checked(PyNumber_InPlaceAdd(item<K>(mapping).ptr(), value.ptr()));
    host::set_item(mapping, host::interned<K>(), sum);
}

// The (key, value) pairs of `stats` ordered by value["commits"], highest
// first, ties in their order: sorted(stats.items(), key=..., reverse=True).
nb::list busiest_pairs(nb::handle stats) {
    // The items are copied into a list so that the positions returned by busiest_first index back
    // into it.
    nb::object pairs = checked(PySequence_List(host::call_method<"items">(stats).ptr()));
    std::vector<nb::object> commits;
    for (nb::handle pair : pairs) commits.push_back(item<"commits">(row_item(pair, 1)));
    nb::list sorted;
    // PyList_GET_ITEM gives a borrowed reference; appending through a handle adds the list's own
    // reference.
    for (std::size_t at : busiest_first(commits)) sorted.append(nb::handle(PyList_GET_ITEM(pairs.ptr(), at)));
    return sorted;
}

// min(1.0, commits / divisor)
nb::object risk_score(nb::handle commits, long divisor) {
    // True division always yields a float; for example, 7 commits over 20 give 0.35, and 30 over
    // 20 give 1.5, which the comparison below caps at 1.0.
    nb::object score = checked(PyNumber_TrueDivide(commits.ptr(), nb::int_(divisor).ptr()));
    nb::object one = nb::float_(1.0);
    return host::compare(score, one, Py_LT) ? score : one;
}

// The component of the indexed file at `path`, or None.
nb::object component_of(const Repository& repo, nb::handle path) {
    // Each path costs a file lookup (one or two reads) and, when a file is found, a component
    // query.
    nb::object file = get_file_by_path(repo, path);
    return file.is_none() ? nb::none() : get_component_for_file(repo, file);
}

// Only the items of the current page are passed in, so component lookups are limited to that page.
nb::list file_hotspots(const Repository& repo, nb::handle page) {
    nb::list hotspots;
    for (nb::handle pair : page) {
        nb::object path = row_item(pair, 0);
        nb::object stats = row_item(pair, 1);
        nb::object component = component_of(repo, path);
        nb::object commits = item<"commits">(stats);
        hotspots.append(host::ResultMap()
                            .set<"name">(path)
                            .set<"type">(host::interned<"file">())
                            .set<"commits">(commits)
                            .set<"additions">(item<"additions">(stats))
                            .set<"deletions">(item<"deletions">(stats))
                            .set<"component">(component.is_none() ? component : host::attr<"name">(component))
                            .set<"risk_score">(risk_score(commits, 20))
                            .take());
    }
    return hotspots;
}

// {component name: {"commits", "additions", "deletions", "files"}} over every
// changed path, names in the order first met.
nb::dict component_totals(const Repository& repo, nb::handle sorted_files) {
    // Unlike file_hotspots, this walks every changed path before paging, with one lookup each;
    // dict insertion order is what keeps ties in first-met order.
    nb::dict totals;
    nb::object one = nb::int_(1);
    for (nb::handle pair : sorted_files) {
        nb::object path = row_item(pair, 0);
        nb::object stats = row_item(pair, 1);
        nb::object component = component_of(repo, path);
        // A path with no indexed file, or a file with no component, is counted under "unknown".
        nb::object name =
            component.is_none() ? nb::object(nb::borrow(host::interned<"unknown">())) : host::attr<"name">(component);
        // The zeroed sums are built only the first time a name is met; sharing one zero int is
        // harmless, since add_to replaces each value instead of mutating it.
        nb::object sums = host::get_or_insert(totals, name, [] {
            nb::object zero = nb::int_(0);
            return host::ResultMap()
                .set<"commits">(zero)
                .set<"additions">(zero)
                .set<"deletions">(zero)
                .set<"files">(zero)
                .take();
        });
        add_to<"commits">(sums, item<"commits">(stats));
        add_to<"additions">(sums, item<"additions">(stats));
        add_to<"deletions">(sums, item<"deletions">(stats));
        // "files" counts changed paths, one per pair, whatever their commit numbers.
        add_to<"files">(sums, one);
    }
    return totals;
}

nb::list component_hotspots(nb::handle page) {
    nb::list hotspots;
    for (nb::handle pair : page) {
        nb::object sums = row_item(pair, 1);
        nb::object commits = item<"commits">(sums);
        hotspots.append(host::ResultMap()
                            .set<"name">(row_item(pair, 0))
                            .set<"type">(host::interned<"component">())
                            .set<"commits">(commits)
                            .set<"additions">(item<"additions">(sums))
                            .set<"deletions">(item<"deletions">(sums))
                            .set<"files">(item<"files">(sums))
                            .set<"risk_score">(risk_score(commits, 50))
                            .take());
    }
    return hotspots;
}

}  // namespace

nb::object get_hotspots(const Repository& repo, nb::handle repo_root, nb::handle since, nb::handle branch,
                        nb::handle group_by, nb::handle limit, nb::handle offset) {
    // The functions come back in the order named: git[0] is get_file_change_counts and git[1] is
    // run_git_command.
    std::vector<nb::object> git =
        host::import_from("dovra_quendel.utils.vornish", {"get_file_change_counts", "run_git_command"});
    // The reported branch may be looked up from git, but the counting call below gets `branch` as
    // passed, None included.
    nb::object display_branch = reported_branch(git[1], repo_root, branch);
    nb::object file_stats = git[0](repo_root, nb::arg("since") = since, nb::arg("branch") = branch);
    // Files are sorted before grouping, so component names are first met in busiest-file order;
    // sorting the totals again then breaks commit ties by that order.
    nb::list sorted_files = busiest_pairs(file_stats);

    // Any group_by other than "component" gives per-file entries.
    const bool by_component = host::equals(group_by, host::interned<"component">());
    ListPage page;
    nb::list hotspots;
    if (by_component) {
        page = list_page(busiest_pairs(component_totals(repo, sorted_files)), offset, limit);
        hotspots = component_hotspots(page.items);
    } else {
        page = list_page(sorted_files, offset, limit);
        hotspots = file_hotspots(repo, page.items);
    }

    host::ResultMap result;
    // These keys come first in the answer; paged_answer appends the paging keys after them.
    result.set<"since">(since).set<"branch">(display_branch).set<"group_by">(group_by).set<"hotspots">(hotspots);
    return paged_answer(result, page, offset);
}

}  // namespace dq::repository
