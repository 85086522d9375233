// get_recent_commits, get_file_change_counts and get_authors_for_period.
#include "vornish/history.hpp"

#include "host/int_text.hpp"
#include "host/py.hpp"
#include "vornish/git_output.hpp"
#include "vornish/git_runner.hpp"
#include "vornish/result_maps.hpp"
#include "vornish/time_spec.hpp"

#include <string>
#include <vector>

namespace dq::vornish {

namespace {

// Runs git with `branch` appended when it is a non-empty text; nullopt when
// git fails or the branch begins with "-" (git would read it as an option,
// so nothing is run at all).
std::optional<GitRun> run_history(nb::handle repo_root, std::vector<std::string> args,
                                  const std::optional<nb::str>& branch) {
    // Only a non-empty branch is appended, and it goes after every other argument; None and ""
    // both run git with no branch at all. A branch starting with "-" is refused before any child
    // starts, so the caller sees the same empty result as for a failed git.
    if (branch && PyUnicode_GET_LENGTH(branch->ptr()) > 0) {
        if (PyUnicode_READ_CHAR(branch->ptr(), 0) == '-') return std::nullopt;
        args.push_back(fs_bytes(*branch));
    }
    // Uses the runner's default 30-second limit. A time-out or a missing git comes back with
    // status 1, so both fall into the empty result below. A decode error or an OSError is not
    // caught here and reaches the caller.
    GitRun run = run_git(repo_root, args);
    if (run.status != 0) return std::nullopt;
    return run;
}

}  // namespace

nb::list get_recent_commits(nb::handle repo_root, nb::str since, std::optional<nb::str> branch, nb::handle limit) {
    // Each argument is one argv entry and no shell runs, so nothing in them is split. The since
    // text becomes "--since=YYYY-MM-DD HH:MM:SS", and limit is written out as text, so a limit of
    // 100 gives "-n100".
    auto run = run_history(repo_root,
                           {"log", git_since_argument(since), "-n" + host::utf8(host::format(limit)),
                            std::string(kCommitFormat), "--name-status"},
                           branch);
    if (!run) return nb::list();

    host::CollectorPause paused;
    const CommitLog log = parse_commit_log(run->out);
    const DictShape commit_shape{interned<"hash">(),      interned<"author">(),  interned<"email">(),
                                 interned<"timestamp">(), interned<"message">(), interned<"files">()};
    const DictShape file_shape{interned<"path">(), interned<"change_type">()};
    TextCache repeated;
    // The list is made at full size, and each slot is filled exactly once by PyList_SET_ITEM,
    // which takes over the reference that release() hands it.
    nb::list result = new_list(log.commits.size());
    for (std::size_t i = 0; i < log.commits.size(); ++i) {
        const CommitRecord& c = log.commits[i];
        nb::dict commit = commit_shape.make();
        set_item(commit, interned<"hash">(), text(c.hash));
        // Author, e-mail and change type come from the per-call cache, so repeated values share
        // one str; hash, subject and path are made fresh each time.
        set_item(commit, interned<"author">(), repeated.get(c.author));
        set_item(commit, interned<"email">(), repeated.get(c.email));
        set_item(commit, interned<"timestamp">(), host::int_from_text(c.timestamp));
        set_item(commit, interned<"message">(), text(c.subject));
        // A commit's files are log.files[first_file, end_file); for example, first_file 3 and
        // end_file 5 fill slots 0 and 1 of this list.
        nb::list files = new_list(c.end_file - c.first_file);
        for (std::size_t f = c.first_file; f < c.end_file; ++f) {
            nb::dict entry = file_shape.make();
            set_item(entry, interned<"path">(), text(log.files[f].path));
            set_item(entry, interned<"change_type">(), repeated.get(log.files[f].change_type));
            PyList_SET_ITEM(files.ptr(), f - c.first_file, entry.release().ptr());
        }
        set_item(commit, interned<"files">(), files);
        PyList_SET_ITEM(result.ptr(), i, commit.release().ptr());
    }
    return result;
}

nb::dict get_file_change_counts(nb::handle repo_root, nb::str since, std::optional<nb::str> branch) {
    // "--format=" prints no commit header, so git's output is mainly numstat lines. count_numstat
    // sums them per path, reading the numbers with int64_from_text.
    auto run = run_history(repo_root, {"log", git_since_argument(since), "--format=", "--numstat"}, branch);
    nb::dict result;
    if (!run) return result;

    host::CollectorPause paused;
    const DictShape counts_shape{interned<"commits">(), interned<"additions">(), interned<"deletions">()};
    for (const ChangeCount& c : count_numstat(run->out, host::int64_from_text)) {
        nb::dict counts = counts_shape.make();
        set_item(counts, interned<"commits">(), nb::int_(c.commits));
        set_item(counts, interned<"additions">(), nb::int_(c.additions));
        set_item(counts, interned<"deletions">(), nb::int_(c.deletions));
        // Each key is a new str of the path, and each path gets its own counts dict made from the
        // shape.
        set_item(result, text(c.path).ptr(), counts);
    }
    return result;
}

nb::list get_authors_for_period(nb::handle repo_root, nb::str since) {
    // No branch is passed, so nothing can be appended after the explicit HEAD. -s, -n and -e give
    // a count per author, sorted by count, with the e-mail shown.
    auto run = run_history(repo_root, {"shortlog", git_since_argument(since), "-sne", "HEAD"}, std::nullopt);
    nb::list result;
    if (!run) return result;

    host::CollectorPause paused;
    for (const AuthorRecord& a : parse_shortlog(run->out)) {
        // A plain dict: keys go in the order name, email, commits, which is the order they are
        // set.
        nb::dict author;
        set_item(author, interned<"name">(), text(a.name));
        set_item(author, interned<"email">(), text(a.email));
        set_item(author, interned<"commits">(), host::int_from_text(a.count));
        result.append(author);
    }
    return result;
}

}  // namespace dq::vornish
