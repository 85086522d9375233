// Module `wendrell`: which directories and paths indexing and watching skip.
#include "wendrell/path_filter.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;

NB_MODULE(wendrell, m) {
    using namespace dq::wendrell;
    m.doc() = "Directory and path skip rules shared by the indexer and the file watcher.";

    // make_name_sets returns the same three frozensets on every call, in the order always skipped,
    // allowed hidden, allowed under ".github", so these indexes must follow that order.
    nb::tuple sets = make_name_sets();
    m.attr("ALWAYS_SKIP_DIRS") = sets[0];
    m.attr("ALLOWED_HIDDEN_DIRS") = sets[1];
    m.attr("GITHUB_ALLOWED_SUBDIRS") = sets[2];

    // Both arguments accept None here; a None dirname reaches should_skip_directory and fails
    // there as a non-str name, while a None parent_path means there is no parent.
    m.def("should_skip_directory", &should_skip_directory, "dirname"_a.none(), "parent_path"_a.none() = nb::none(),
          nb::sig("def should_skip_directory(dirname: str, parent_path: str | pathlib.PurePath | None = None) -> bool"),
          "Whether a directory named `dirname` inside `parent_path` is left out of the index.");
    m.def("should_skip_path", &should_skip_path, "path"_a.none(),
          nb::sig("def should_skip_path(path: str | pathlib.PurePath) -> bool"),
          "Whether any part of `path`, tested with the directory rules, is left out.");
    // This is only the negation of should_skip_path, so any error it raises for a bad path passes
    // through unchanged.
    m.def("is_indexable_path", [](nb::handle path) { return !should_skip_path(path); }, "path"_a.none(),
          nb::sig("def is_indexable_path(path: str | pathlib.PurePath) -> bool"),
          "Whether `path` is in scope for indexing: not should_skip_path(path).");

    // `windows` picks the Windows splitting rules instead of the POSIX ones, whatever the host is.
    m.def("_path_parts", &split_path_for_test, "path"_a, "windows"_a,
          "(parts, name) of a text path under the POSIX or Windows rules, for tests.");
}
