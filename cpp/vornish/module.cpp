// Module `vornish`: the git utilities (runner, time specs, history, branches).
#include "vornish/branches.hpp"
#include "vornish/git_runner.hpp"
#include "vornish/history.hpp"
#include "vornish/time_spec.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

namespace nb = nanobind;
using namespace nb::literals;

// init_runner and init_time_spec fill the process-wide pointers for the locale's encoding lookup
// and for the datetime and timedelta types. They run at import, before any function defined below
// can be called, and the functions use those pointers without checking them.
NB_MODULE(vornish, m) {
    using namespace dq::vornish;
    m.doc() = "Git utilities: run git with a time-out and parse its history, branches and diffs.";
    init_runner();
    init_time_spec();

    // The no-console-window flag where the platform has one (Windows), else 0.
    m.attr("_SUBPROCESS_CREATIONFLAGS") =
        nb::getattr(nb::module_::import_("subprocess"), "CREATE_NO_WINDOW", nb::int_(0));

    // Each nb::sig sets the signature text that the host sees; the C++ parameter types can differ
    // from it, such as the handles taken for args, timeout and limit.
    m.def("parse_time_spec", &parse_time_spec, "since"_a,
          nb::sig("def parse_time_spec(since: str) -> datetime.datetime"),
          "Parse a time specification string to a datetime.");
    // The default is the int of the declared signature; the runner keeps its seconds as a double.
    m.def("run_git_command", &run_git_command, "repo_root"_a, "args"_a,
          "timeout"_a.none() = static_cast<int>(kDefaultTimeout),
          nb::sig("def run_git_command(repo_root: str | os.PathLike[str], args: list[str], timeout: int = 30) "
                  "-> tuple[str, str, int]"),
          "Run a git command and return output.");
    // limit arrives as a handle and is only formatted into "-n<limit>", so its value is never
    // range-checked here. With .none(), None is accepted for branch and arrives as nullopt.
    m.def("get_recent_commits", &get_recent_commits, "repo_root"_a, "since"_a = "7d", "branch"_a.none() = nb::none(),
          "limit"_a = 100,
          nb::sig("def get_recent_commits(repo_root: str | os.PathLike[str], since: str = '7d', "
                  "branch: str | None = None, limit: int = 100) -> list[dict[str, typing.Any]]"),
          "Get recent commits with file changes.");
    // The default window is 30 days here, against 7 days for get_recent_commits.
    m.def("get_file_change_counts", &get_file_change_counts, "repo_root"_a, "since"_a = "30d",
          "branch"_a.none() = nb::none(),
          nb::sig("def get_file_change_counts(repo_root: str | os.PathLike[str], since: str = '30d', "
                  "branch: str | None = None) -> dict[str, dict[str, int]]"),
          "Get change counts per file.");
    m.def("get_default_branch", &get_default_branch, "repo_root"_a,
          nb::sig("def get_default_branch(repo_root: str | os.PathLike[str]) -> str"),
          "Detect the default branch of a repository.");
    // base_branch and head_branch may each be None.
    m.def("get_branch_diff", &get_branch_diff, "repo_root"_a, "base_branch"_a.none() = nb::none(),
          "head_branch"_a.none() = nb::none(),
          nb::sig("def get_branch_diff(repo_root: str | os.PathLike[str], base_branch: str | None = None, "
                  "head_branch: str | None = None) -> dict[str, typing.Any]"),
          "Get diff between two branches.");
    // There is no branch parameter, because the history code always names HEAD for shortlog.
    m.def("get_authors_for_period", &get_authors_for_period, "repo_root"_a, "since"_a = "30d",
          nb::sig("def get_authors_for_period(repo_root: str | os.PathLike[str], since: str = '30d') "
                  "-> list[dict[str, typing.Any]]"),
          "Get unique authors in a time period.");
}
