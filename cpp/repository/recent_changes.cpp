// Recent changes: per-file commit counts and change types from git history, with symbols from the index.
#include "repository/recent_changes.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/git_analyses.hpp"
#include "repository/list_page.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dq::repository {

namespace {

// Passed as the limit of get_recent_commits, so at most this many commits feed the counts and the
// commit_count.
constexpr int kCommitCap = 500;
constexpr std::size_t kMaxSymbolsTotal = 200;
// Only this many of the busiest files get symbols; every later file keeps the empty list it was
// made with.
constexpr std::size_t kMaxFilesForSymbols = 100;

// One changed path: its commits and change statuses, in first-seen order.
struct ChangedFile {
    nb::object path;
    std::int64_t commits = 0;
    // Each change type is a key with the value None, so a repeated status ("M" in two commits) is
    // kept once, in the order first seen.
    nb::dict change_types;  // an ordered set: keys only
    nb::object symbols;     // a list when symbols are asked for, else None
};

using host::item;

// Files come out in the order their paths first appear, walking the commits as given and each
// commit's changes in order.
std::vector<ChangedFile> count_changes(nb::handle commits, bool with_symbols) {
    std::vector<ChangedFile> files;
    nb::dict index_of;  // path -> position in `files`
    for (nb::handle commit : commits) {
        for (nb::handle change : files_of(commit)) {
            nb::object path = item<"path">(change);
            // index_of maps a path to its position in `files`; the first sighting appends a fresh
            // entry and stores its index, and later sightings reuse it.
            const nb::object known = host::get_or_insert(index_of, path, [&] {
                files.push_back(ChangedFile{path, 0, nb::dict(), with_symbols ? nb::object(nb::list()) : nb::none()});
                return nb::int_(files.size() - 1);
            });
            ChangedFile& file = files[PyLong_AsSize_t(known.ptr())];
            file.commits += 1;
            host::set_item(file.change_types, item<"change_type">(change), Py_None);
        }
    }
    return files;
}

// The 100 busiest files share the symbol budget evenly in advance; a share
// that one file leaves unused goes to no other.
void attach_symbols(const Repository& repo, std::vector<ChangedFile>& files, const std::vector<std::size_t>& order) {
    // Built once, on the first call that asks for symbols, and shared by every later call.
    static PyObject* const kinds[] = {host::interned<"class">(), host::interned<"function">(),
                                      host::interned<"method">(), host::interned<"interface">()};
    const std::size_t busiest = std::min(order.size(), kMaxFilesForSymbols);
    // Integer division with a floor of one file: 3 files get 66 each, 100 files get 2 each, and
    // with no files the loop does not run.
    const std::size_t per_file = kMaxSymbolsTotal / std::max<std::size_t>(1, busiest);
    for (std::size_t i = 0; i < busiest; ++i) {
        ChangedFile& file = files[order[i]];
        file.symbols = file_symbol_entries(repo, file.path, kinds, per_file);
    }
}

nb::dict file_entry(const ChangedFile& file) {
    return host::ResultMap()
        .set<"path">(file.path)
        .set<"commits">(nb::int_(file.commits))
        .set<"change_types">(host::checked(PySequence_List(file.change_types.ptr())))
        .set<"symbols">(file.symbols)
        .take();
}

}  // namespace

nb::object get_recent_changes(const Repository& repo, nb::handle repo_root, nb::handle since, nb::handle branch,
                              nb::handle include_symbols, nb::handle limit, nb::handle offset) {
    // The results come back in the order of the names: git[0] is get_recent_commits and git[1] is
    // run_git_command.
    std::vector<nb::object> git =
        host::import_from("dovra_quendel.utils.vornish", {"get_recent_commits", "run_git_command"});
    nb::object display_branch = reported_branch(git[1], repo_root, branch);
    nb::object commits = git[0](repo_root, nb::arg("since") = since, nb::arg("branch") = branch,
                                nb::arg("limit") = kCommitCap);

    const bool with_symbols = host::truthy(include_symbols);
    std::vector<ChangedFile> files = count_changes(commits, with_symbols);
    std::vector<nb::object> commit_counts;
    commit_counts.reserve(files.size());
    for (const ChangedFile& file : files) commit_counts.push_back(nb::int_(file.commits));
    const std::vector<std::size_t> order = busiest_first(commit_counts);
    if (with_symbols) attach_symbols(repo, files, order);

    nb::list all_files;
    // Every file is converted before paging, so symbols are read for the busiest files even when
    // they fall outside the page.
    for (std::size_t at : order) all_files.append(file_entry(files[at]));
    ListPage page = list_page(all_files, offset, limit);
    // Counts every commit read, not only those touching files on this page.
    const std::size_t commit_count = nb::len(commits);

    host::ResultMap result;
    result.set<"since">(since)
        .set<"branch">(display_branch)
        .set<"commit_count">(nb::int_(commit_count))
        .set<"files_changed">(nb::int_(page.count))
        .set<"files">(page.items);
    return paged_answer(result, page, offset);
}

}  // namespace dq::repository
