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

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dq::files {
namespace {

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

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

#ifdef DQ_HAVE_OPENAT2
// Cleared for good when the kernel (or a sandbox) refuses openat2 itself.
std::atomic<bool> g_beneath_available{true};

// Opens `relative` for reading if it resolves beneath `root_fd` without
// leaving it at any step (glibc has no wrapper for the call).
int open_beneath(int root_fd, const std::string& relative) {
    struct open_how how {};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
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

std::optional<std::string> confined_path(const std::string& real_root, std::string_view stored) {
    if (!acceptable_form(stored)) return std::nullopt;
    const std::string parts = joined_parts(stored);
    std::string joined = real_root;
    if (!parts.empty()) {
        if (joined.empty() || joined.back() != '/') joined.push_back('/');
        joined += parts;
    }
    auto real = real_path(joined);
    if (!real || !inside(real_root, *real)) return std::nullopt;
    struct stat st;
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

RootReader::RootReader(std::string real_root, Way way) : real_root_(std::move(real_root)) {
#ifdef DQ_HAVE_OPENAT2
    if (way == Way::Beneath && g_beneath_available.load(std::memory_order_relaxed))
        root_fd_ = ::open(real_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
}

RootReader::~RootReader() {
    if (root_fd_ >= 0) ::close(root_fd_);
}

std::optional<std::string_view> RootReader::read(std::string_view stored) {
    if (!acceptable_form(stored)) return std::nullopt;
    if (root_fd_ >= 0 && g_beneath_available.load(std::memory_order_relaxed)) {
        const std::string relative = joined_parts(stored);
        if (relative.empty()) return std::nullopt;  // the root itself
        // Only the type is looked at first, so that a FIFO or a device is
        // never opened; whatever fails here is judged the resolving way.
        struct stat st;
        if (::fstatat(root_fd_, relative.c_str(), &st, 0) == 0) {
            if (!S_ISREG(st.st_mode)) return std::nullopt;
            const int fd = open_beneath(root_fd_, relative);
            if (fd >= 0) {
                Fd owned(fd);
                return read_open(fd);
            }
            if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
                g_beneath_available.store(false, std::memory_order_relaxed);
        }
    }
    return read_resolved(stored);
}

std::optional<std::string_view> RootReader::read_resolved(std::string_view stored) {
    const auto path = confined_path(real_root_, stored);
    if (!path) return std::nullopt;
    // Non-blocking and without following a link that appeared since the
    // check: should a FIFO have taken the file's place, the open returns at
    // once and fstat refuses it.
    Fd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    return read_open(fd.get());
}

std::optional<std::string_view> RootReader::read_open(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One byte more than the size fstat gave, so that a file that did not
    // change is read to its end in one call and the next call sees EOF.
    const std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
    if (buffer_.size() < want) buffer_.resize(want);
    std::size_t size = 0;
    for (;;) {
        if (size == buffer_.size()) buffer_.resize(size * 2);
        const ssize_t n = ::read(fd, buffer_.data() + size, buffer_.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return std::string_view(buffer_.data(), size);
}

}  // namespace dq::files
