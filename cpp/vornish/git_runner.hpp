// The git runner: starts `git` without a shell and hands back its output as host text.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <vector>

namespace dq::vornish {

namespace nb = nanobind;

// Every git child gets at most this many seconds unless the caller of
// run_git_command says otherwise.
inline constexpr double kDefaultTimeout = 30.0;

// What one git run gave, both outputs decoded strictly with the locale's
// preferred encoding and with "\n" line ends: standard output as UTF-8, for
// the parsers; standard error as host text.
// A time-out is ("", "Command timed out", 1); a missing git ("", "git not found", 1).
struct GitRun {
    std::string out;
    nb::str err;
    int status;
};

// Looks up the host's locale and process facilities; called once at load.
void init_runner();

// An argument as the host hands it to a child: os.fsencode of a str,
// bytes or path-like object. Raises TypeError / ValueError as the host does.
std::string fs_bytes(nb::handle arg);

// Runs git with `args` (already in the file-system encoding) in str(repo_root).
// The GIL is released while git runs; a signal whose handler raises (Ctrl-C)
// kills and reaps the child, then the handler's exception propagates.
// Raises UnicodeDecodeError for output the locale encoding cannot decode (the
// error run_git_command raises for the same bytes) and
// OSError, with its errno, for a start failure other than a missing program
// or directory and for any system call that fails (pipe, poll, read, waitpid).
GitRun run_git(nb::handle repo_root, const std::vector<std::string>& args, double timeout = kDefaultTimeout);

// run_git_command(repo_root, args, timeout=30) -> (stdout, stderr, status).
nb::tuple run_git_command(nb::handle repo_root, nb::handle args, nb::handle timeout);

}  // namespace dq::vornish
