// Confinement of stored paths to the repository root, and whole-file reads.
#include "core/confined_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define DQ_HAVE_OPENAT2 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace dq::files {
namespace {

// Directories are only walked through, never read: a descriptor that
// allows lookups alone needs no read permission on them.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// Non-blocking, so that should a FIFO take a file's place after its type
// was looked at, the open returns at once and read_whole() refuses it.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// `real` below `real_root`, as path parts: "/repo2/a" is not below "/repo".
bool inside(const std::string& real_root, const std::string& real) {
    if (real_root == "/") return true;
    return real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
           real[real_root.size()] == '/';
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The stored path's parts joined by "/", as a path value joins them: empty
// and "." parts fall away (so "a.py/" names the file a.py); ".." is kept
// for the resolution to judge.
std::string joined_parts(std::string_view stored) {
    std::string joined;
    for (std::size_t i = 0; i <= stored.size();) {
        std::size_t j = stored.find('/', i);
        if (j == std::string_view::npos) j = stored.size();
        const std::string_view part = stored.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!joined.empty()) joined.push_back('/');
            joined.append(part);
        }
        i = j + 1;
    }
    return joined;
}

bool acceptable_form(std::string_view stored) {
    return relative_form(stored) && stored.find('\0') == std::string_view::npos;
}

// Opens the regular file at `path`, a path without links, "." or "..",
// from the directory `root_fd` one part at a time, following no link: a
// part that has become a link (or anything but a directory) since the path
// was judged fails the open. The last part's type is looked at first, so
// that a FIFO or a device is not opened.
int open_without_links(int root_fd, std::string_view path) {
    int dir = root_fd;
    for (std::size_t i = 0;;) {
        const std::size_t j = path.find('/', i);
        const std::string part(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        int next = -1;
        if (!part.empty() && part != "." && part != "..") {
            if (j == std::string_view::npos) {
                struct stat st;
                if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    next = ::openat(dir, part.c_str(), kFileFlags | O_NOFOLLOW);
            } else {
                next = ::openat(dir, part.c_str(), kDirectoryFlags | O_NOFOLLOW);
            }
        }
        if (dir != root_fd) ::close(dir);
        if (next < 0 || j == std::string_view::npos) return next;
        dir = next;
        i = j + 1;
    }
}

#ifdef DQ_HAVE_OPENAT2
// Cleared for good when the kernel lacks openat2; any other refusal of the
// call judges only the path at hand the user-space way.
std::atomic<bool> g_beneath_available{true};

// Opens `relative` for reading if it resolves beneath `root_fd` without
// leaving it at any step (glibc has no wrapper for the call).
int open_beneath(int root_fd, const std::string& relative) {
    struct open_how how {};
    how.flags = kFileFlags;
    how.resolve = RESOLVE_BENEATH;
    return static_cast<int>(::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how));
}
#else
std::atomic<bool> g_beneath_available{false};
int open_beneath(int, const std::string&) {
    errno = ENOSYS;
    return -1;
}
#endif

}  // namespace

std::optional<std::string> resolve_root(const std::string& root) { return real_path(root.empty() ? "." : root); }

bool relative_form(std::string_view stored) {
    if (!stored.empty() && (stored[0] == '/' || stored[0] == '\\')) return false;
    const bool letter = stored.size() >= 2 && ((stored[0] | 0x20) >= 'a' && (stored[0] | 0x20) <= 'z');
    return !(letter && stored[1] == ':');
}

std::optional<std::string_view> read_whole(int fd, std::string& buffer) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
    try {
        // One byte more than the size fstat gave, so that a file that did not
        // change is read to its end in one call and the next call sees EOF.
        const std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
        if (buffer.size() < want) buffer.resize(want);
        std::size_t size = 0;
        for (;;) {
            // Never room for more than one byte past the cap: that byte tells
            // a file that grew past it.
            if (size == buffer.size()) buffer.resize(std::min(size * 2, kMaxFileBytes + 1));
            const std::size_t room = std::min(buffer.size(), kMaxFileBytes + 1) - size;
            const ssize_t n = ::read(fd, buffer.data() + size, room);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
            if (size > kMaxFileBytes) return std::nullopt;
        }
        return std::string_view(buffer.data(), size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string_view> read_file(const std::string& path, std::string& buffer) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    Fd fd(::open(path.c_str(), kFileFlags));
    if (fd.get() < 0) return std::nullopt;
    return read_whole(fd.get(), buffer);
}

RootReader::RootReader(std::string real_root, Way way) : real_root_(std::move(real_root)), way_(way) {
    root_fd_ = ::open(real_root_.c_str(), kDirectoryFlags);
}

RootReader::~RootReader() {
    if (root_fd_ >= 0) ::close(root_fd_);
}

std::optional<std::string_view> RootReader::read(std::string_view stored) {
    if (root_fd_ < 0 || !acceptable_form(stored)) return std::nullopt;
    const std::string relative = joined_parts(stored);
    if (relative.empty()) return std::nullopt;  // the root itself
    if (way_ == Way::Beneath && g_beneath_available.load(std::memory_order_relaxed)) {
        // Only the type is looked at first, so that a FIFO or a device is
        // never opened; whatever fails here is judged the user-space way.
        struct stat st;
        if (::fstatat(root_fd_, relative.c_str(), &st, 0) == 0) {
            if (!S_ISREG(st.st_mode)) return std::nullopt;
            const int fd = open_beneath(root_fd_, relative);
            if (fd >= 0) {
                Fd owned(fd);
                return read_whole(fd, buffer_);
            }
            if (errno == ENOSYS) g_beneath_available.store(false, std::memory_order_relaxed);
        }
    }
    return read_resolved(relative);
}

std::optional<std::string_view> RootReader::read_resolved(const std::string& relative) {
    std::string joined = real_root_;
    if (joined.back() != '/') joined.push_back('/');
    joined += relative;
    const auto real = real_path(joined);
    if (!real || !inside(real_root_, *real)) return std::nullopt;
    // The real path has no links and no "..": opened part by part from the
    // root's descriptor, it reaches the file judged or nothing.
    const std::string_view below = std::string_view(*real).substr(real_root_ == "/" ? 1 : real_root_.size() + 1);
    Fd fd(open_without_links(root_fd_, below));
    if (fd.get() < 0) return std::nullopt;
    return read_whole(fd.get(), buffer_);
}

}  // namespace dq::files
