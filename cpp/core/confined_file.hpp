// Reading the files of a repository without leaving its root.
//
// A stored path is read only when it names a regular file inside the root:
// a path that is absolute or carries a drive ("C:") or network ("//srv")
// prefix is refused by its form; one whose real path (every "..", every
// symbolic link resolved) lies outside the root's real path is refused
// after resolving; anything but a regular file (a directory, a FIFO, a
// device) is refused without being opened for reading, so nothing blocks;
// a file larger than kMaxFileBytes, or one whose bytes cannot be held, is
// unreadable like a file that cannot be opened:
//   RootReader("/repo").read("src/a.py")      -> the bytes of /repo/src/a.py
//   RootReader("/repo").read("../etc/passwd") -> nothing
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dq::files {

// The largest file that is read whole. Source files, even generated ones
// and minified bundles, stay far below it; a file above it (a data dump, a
// disk image) would take that much memory again for its decoded text and
// its lines, so it is not read at all.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// The real path of `root` (absolute, symbolic links resolved), or nothing
// when it does not exist or cannot be resolved.
std::optional<std::string> resolve_root(const std::string& root);

// Whether `stored` has the form of a path relative to the root: no leading
// "/" or "\" (which also rules out network prefixes) and no drive letter
// with its colon.
bool relative_form(std::string_view stored);

// The whole content of the regular file open on `fd`, read into `buffer`
// (which only grows, so that reads reuse its bytes) and valid until it
// changes; nothing when `fd` is not a regular file, when the file is
// larger than kMaxFileBytes by its size or by what reading it gives (a
// file that grows), when a read fails, or when the bytes cannot be
// allocated.
std::optional<std::string_view> read_whole(int fd, std::string& buffer);

// read_whole() of the file at `path` as it stands, confined to nothing: for
// a caller that names the file itself. Refuses a FIFO or a device without
// blocking; nothing, too, when the file is missing or cannot be opened.
std::optional<std::string_view> read_file(const std::string& path, std::string& buffer);

// Reads the files of one root, which it opens once, and decides on each
// opened descriptor, never on a path text opened again later. Where the
// kernel offers openat2, a path is opened beneath the root's descriptor in
// one call (no "..", no link may leave it). A path that this refuses (an
// absolute link that points back inside, say), and every path on a kernel
// without openat2, is judged by its real path in user space and, when that
// lies inside, opened from the root's descriptor one component at a time
// following no link: a part swapped for a link since the check fails the
// open. Use it from one thread at a time.
class RootReader {
public:
    enum class Way {
        Beneath,  // openat2 where the kernel has it, the user-space rule otherwise
        Resolve,  // the user-space rule for every file, as on a kernel without openat2
    };

    // `real_root` is a result of resolve_root().
    explicit RootReader(std::string real_root, Way way = Way::Beneath);
    ~RootReader();
    RootReader(const RootReader&) = delete;
    RootReader& operator=(const RootReader&) = delete;

    // The whole content of the regular file that `stored` names inside the
    // root, valid until the next read; nothing when the path is refused, the
    // file is unreadable by read_whole()'s rule, or opening fails.
    std::optional<std::string_view> read(std::string_view stored);

private:
    std::optional<std::string_view> read_resolved(const std::string& relative);

    std::string real_root_;
    Way way_;
    int root_fd_ = -1;    // descriptor of the root; -1 when it could not be opened
    std::string buffer_;  // see read_whole()
};

}  // namespace dq::files
