// Reading the files of a repository without leaving its root.
//
// A stored path is read only when it names a regular file inside the root:
// a path that is absolute or carries a drive ("C:") or network ("//srv")
// prefix is refused by its form; one whose real path (every "..", every
// symbolic link resolved) lies outside the root's real path is refused
// after resolving; anything but a regular file (a directory, a FIFO, a
// device) is refused without being opened for reading, so nothing blocks:
//   RootReader("/repo").read("src/a.py")      -> the text of /repo/src/a.py
//   RootReader("/repo").read("../etc/passwd") -> nothing
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dq::files {

// The real path of `root` (absolute, symbolic links resolved), or nothing
// when it does not exist or cannot be resolved.
std::optional<std::string> resolve_root(const std::string& root);

// Whether `stored` has the form of a path relative to the root: no leading
// "/" or "\" (which also rules out network prefixes) and no drive letter
// with its colon.
bool relative_form(std::string_view stored);

// The real path of the regular file that `stored` names under `real_root`
// (a result of resolve_root), or nothing when the rule above refuses it or
// nothing exists there.
std::optional<std::string> confined_path(const std::string& real_root, std::string_view stored);

// Reads the files of one root, which it opens once. It accepts and refuses
// the stored paths that confined_path() does, but where the kernel offers
// openat2 it has each path resolved beneath the root's descriptor in one
// call (no "..", no link may leave it), instead of resolving every
// component in user space; a path that this refuses (an absolute link that
// points back inside, say) or a kernel without openat2 falls back to
// confined_path(). Use it from one thread at a time.
class RootReader {
public:
    enum class Way {
        Beneath,  // openat2 where the kernel has it, confined_path() otherwise
        Resolve,  // confined_path() for every file
    };

    // `real_root` is a result of resolve_root().
    explicit RootReader(std::string real_root, Way way = Way::Beneath);
    ~RootReader();
    RootReader(const RootReader&) = delete;
    RootReader& operator=(const RootReader&) = delete;

    // The whole content of the regular file that `stored` names inside the
    // root, valid until the next read; nothing when the path is refused or
    // opening or reading fails with an operating-system error. A FIFO or a
    // device is refused without being opened, so nothing blocks.
    std::optional<std::string_view> read(std::string_view stored);

private:
    std::optional<std::string_view> read_resolved(std::string_view stored);
    std::optional<std::string_view> read_open(int fd);

    std::string real_root_;
    int root_fd_ = -1;  // O_PATH descriptor of the root, or -1 when not used
    std::string buffer_;  // only grows, so that reads reuse its bytes
};

}  // namespace dq::files
