// get_default_branch and get_branch_diff.
#include "vornish/branches.hpp"

#include "core/text.hpp"
#include "host/int_text.hpp"
#include "host/py.hpp"
#include "vornish/git_output.hpp"
#include "vornish/git_runner.hpp"
#include "vornish/result_maps.hpp"

#include <string>
#include <vector>

namespace dq::vornish {

namespace {

// Every failure answer is a dict holding the single key "error".
nb::dict error_result(nb::handle message) {
    nb::dict d;
    set_item(d, interned<"error">(), message);
    return d;
}

// %U inserts the branch str object into the message unchanged.
nb::dict branch_not_found(const nb::str& base) {
    return error_result(host::checked(PyUnicode_FromFormat("Could not find branch '%U'", base.ptr())));
}

}  // namespace

nb::str get_default_branch(nb::handle repo_root) {
    // The output is a ref such as "refs/remotes/origin/develop", which yields "develop".
    GitRun origin = run_git(repo_root, {"symbolic-ref", "refs/remotes/origin/HEAD"});
    if (origin.status == 0) {
        if (auto name = branch_from_symbolic_ref(origin.out)) return text(*name);
    }
    for (const char* name : {"main", "master"}) {
        if (run_git(repo_root, {"rev-parse", "--verify", name}).status == 0) return nb::str(name);
    }
    return nb::str("main");
}

nb::dict get_branch_diff(nb::handle repo_root, std::optional<nb::str> base_branch, std::optional<nb::str> head_branch) {
    const nb::str base = base_branch ? *base_branch : get_default_branch(repo_root);
    nb::str head;
    if (head_branch) {
        head = *head_branch;
    } else {
        GitRun current = run_git(repo_root, {"branch", "--show-current"});
        if (current.status != 0) return error_result(nb::str("Could not get current branch"));
        // The head branch is git's output with surrounding whitespace removed.
        head = text(text::py_strip(current.out));
    }

    // Equal names are answered before any diff is run, with zero counts and an empty file list.
    if (host::equals(base, head)) {
        nb::dict same;
        set_item(same, interned<"base_branch">(), base);
        set_item(same, interned<"head_branch">(), head);
        set_item(same, interned<"files_changed">(), nb::int_(0));
        set_item(same, interned<"commit_count">(), nb::int_(0));
        set_item(same, interned<"files">(), nb::list());
        set_item(same, interned<"note">(), nb::str("Already on base branch"));
        return same;
    }
    // git names no branch with a leading "-"; as an argument it would be an option.
    if (PyUnicode_GET_LENGTH(base.ptr()) > 0 && PyUnicode_READ_CHAR(base.ptr(), 0) == '-') {
        return branch_not_found(base);
    }

    // Both names are converted to filesystem bytes. The three-dot range compares head with the
    // merge base of the two branches.
    const std::string range = fs_bytes(base) + "..." + fs_bytes(head);
    GitRun diff = run_git(repo_root, {"diff", range, "--numstat"});
    if (diff.status != 0) {
        // The retry puts "origin/" before the base only, since it is the first part of the range.
        diff = run_git(repo_root, {"diff", "origin/" + range, "--numstat"});
        if (diff.status != 0) {
            // git's own error text is returned when the retry printed any; otherwise the answer
            // names the base branch.
            if (PyUnicode_GET_LENGTH(diff.err.ptr()) > 0) return error_result(diff.err);
            return branch_not_found(base);
        }
    }

    nb::list files;
    for (const DiffRecord& r : parse_diff_numstat(diff.out)) {
        nb::dict entry;
        set_item(entry, interned<"path">(), text(r.path));
        // Binary files, shown by git as "-", count 0 additions and 0 deletions.
        set_item(entry, interned<"additions">(), r.additions ? host::int_from_text(*r.additions) : nb::int_(0));
        set_item(entry, interned<"deletions">(), r.deletions ? host::int_from_text(*r.deletions) : nb::int_(0));
        files.append(entry);
    }

    // Counted over the unprefixed range even when the diff needed "origin/".
    nb::object commit_count = nb::int_(0);
    // If rev-list fails, the count stays 0 rather than turning the whole answer into an error.
    GitRun count = run_git(repo_root, {"rev-list", "--count", range});
    if (count.status == 0) commit_count = host::int_from_text(text::py_strip(count.out));

    nb::dict result;
    set_item(result, interned<"base_branch">(), base);
    set_item(result, interned<"head_branch">(), head);
    // files_changed counts every parsed entry, binary files included.
    set_item(result, interned<"files_changed">(), nb::int_(PyList_GET_SIZE(files.ptr())));
    set_item(result, interned<"commit_count">(), commit_count);
    set_item(result, interned<"files">(), files);
    return result;
}

}  // namespace dq::vornish
