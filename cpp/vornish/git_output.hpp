// Parsers for the text git prints (log, numstat, shortlog, symbolic-ref); plain C++, no Python.
//
// Each takes the whole standard output as UTF-8 and returns views into it,
// so the text must outlive the result. Every parser first strips Python
// white space from both ends of the whole text and then splits it at "\n".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dq::vornish {

// The format that parse_commit_log reads, one commit line per commit, its
// fields joined by NUL: the one byte that git prints inside none of them.
// A name, e-mail or subject may hold "|" and control characters (U+001F
// included) as given; git refuses a commit message with NUL, and prints an
// empty name, e-mail and time for an author line that holds one. A path
// never holds NUL, and without -z git C-quotes one with a control character
// ("a\037b.py"), so no file line holds the separator, and a commit line
// cannot be mistaken for a file line or the reverse. U+001F would do for the
// fields but is Python white space, which the strip of the whole output
// would take off a last commit line with an empty subject.
inline constexpr char kFieldSeparator = '\0';
inline constexpr std::string_view kCommitFormat = "--format=%H%x00%an%x00%ae%x00%at%x00%s";

struct FileChange {
    std::string_view path;         // for a rename or copy: the path before it
    std::string_view change_type;  // git's status field: "M", "A", "R100", ...
};

struct CommitRecord {
    std::string_view hash, author, email;
    std::string_view timestamp;  // as printed; the caller converts it
    std::string_view subject;
    std::size_t first_file = 0;  // its files are CommitLog::files[first_file, end_file)
    std::size_t end_file = 0;
};

// Every commit's files sit in one list, so a long log grows two vectors
// instead of allocating for each commit.
struct CommitLog {
    std::vector<CommitRecord> commits;
    std::vector<FileChange> files;
};

// `git log <kCommitFormat> --name-status`. A commit line starts with a full
// hash (40 or 64 hex digits) and NUL and is split at its first four NULs;
// a line with a tab adds a file to the open commit; other lines are ignored.
// With NUL written as "^@":
//   "<40 hex>^@A|B^@a|b@x^@1700000000^@fix a|b\n\nM\tsrc/a|b.py"
//   -> one commit by "A|B" <a|b@x>, subject "fix a|b", files [{src/a|b.py, M}]
CommitLog parse_commit_log(std::string_view out);

// Reads a count field that is not plain digits (" 7", "+7", "1_000", "x");
// throws (through the caller's exception) when malformed.
using IntReader = std::function<std::int64_t(std::string_view)>;

struct ChangeCount {
    std::string_view path;
    std::int64_t commits = 0, additions = 0, deletions = 0;
};

// `git log --format= --numstat`, summed per path in order of first
// appearance. Lines that are empty or begin with "-" (binary files) and
// lines with fewer than three tab-separated fields are skipped; a deletions
// field of "-" counts 0. Throws std::overflow_error when a sum leaves 64 bits.
//   "5\t1\ta.py\n2\t0\ta.py" -> [{a.py, 2, 7, 1}]
std::vector<ChangeCount> count_numstat(std::string_view out, const IntReader& to_int);

struct DiffRecord {
    std::string_view path;
    std::optional<std::string_view> additions, deletions;  // nullopt for git's "-"
};

// `git diff --numstat`: one record per line of at least three tab-separated
// fields, binary files included (their counts are nullopt).
std::vector<DiffRecord> parse_diff_numstat(std::string_view out);

struct AuthorRecord {
    std::string_view count;  // stripped; the caller converts it
    std::string_view name, email;
};

// `git shortlog -sne`: "   12\tAnn Lee <ann@x>" -> {"12", "Ann Lee", "ann@x"}.
// Without both "<" and ">" the whole text after the tab is the name and the
// e-mail is empty. Lines without a tab are skipped.
std::vector<AuthorRecord> parse_shortlog(std::string_view out);

// The text after the last "/" of the stripped output of
// `git symbolic-ref refs/remotes/origin/HEAD`; nullopt when that is blank.
//   "refs/remotes/origin/release/x\n" -> "x"
std::optional<std::string_view> branch_from_symbolic_ref(std::string_view out);

}  // namespace dq::vornish
