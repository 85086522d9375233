// The answer of get_recent_commits: built from the whole log, or while git still prints it.
#pragma once

#include "vornish/git_output.hpp"
#include "vornish/result_maps.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace dq::vornish {

namespace nb = nanobind;

// Makes the dicts of one answer, {hash, author, email, timestamp, message,
// files} and {path, change_type}, sharing the str of each repeated author,
// e-mail and status. Needs the GIL.
class CommitDicts {
public:
    CommitDicts();
    // Raises ValueError for a timestamp that int() refuses.
    nb::dict commit(const CommitRecord& c, nb::handle files);
    nb::dict file(const FileChange& f);

private:
    DictShape commit_shape_, file_shape_;
    TextCache repeated_;
};

// The answer for the whole of `git log <kCommitFormat> --name-status`, with
// the collector paused while it is built.
nb::list commits_from_log(std::string_view out);

// Builds the answer while git prints the log: the caller's thread waits for
// git anyway, and git prints for about as long as it runs. feed() is the
// runner's OutputWatcher; finish() takes the output run_git handed back and
// gives the answer when reading it line by line as it came gives what
// commits_from_log gives for it: no "\r" in it (the runner changed those
// bytes), nothing stripped from its start or from the lines already read,
// and no line whose conversion failed. Otherwise nullopt, and the caller
// reads the whole log instead (which raises what there is to raise).
class CommitStream {
public:
    // Without the GIL; takes it to build. Never throws.
    void feed(std::string_view out);
    // With the GIL.
    std::optional<nb::list> finish(std::string_view out);

private:
    void read(std::string_view line);

    CommitDicts dicts_;
    nb::list result_;
    nb::object files_;      // the file list of the last commit read
    std::size_t read_ = 0;  // the output is read up to here: just after a "\n"
    std::size_t seen_ = 0;  // and fed up to here
    bool usable_ = true;
};

}  // namespace dq::vornish
