// Confinement of stored paths to the repository root, and whole-file reads.
#include "core/confined_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::optional<std::string> resolve_root(const std::string& root) { return real_path(root.empty() ? "." : root); }

bool relative_form(std::string_view stored) {
    if (!stored.empty() && (stored[0] == '/' || stored[0] == '\\')) return false;
    const bool letter = stored.size() >= 2 && ((stored[0] | 0x20) >= 'a' && (stored[0] | 0x20) <= 'z');
    return !(letter && stored[1] == ':');
}

std::optional<std::string> confined_path(const std::string& real_root, std::string_view stored) {
    if (!relative_form(stored) || stored.find('\0') != std::string_view::npos) return std::nullopt;
    // Joined part by part as a path value joins them: empty and "." parts
    // fall away (so "a.py/" names the file a.py); ".." is left to the
    // resolution below, which the containment test then judges.
    std::string joined = real_root;
    for (std::size_t i = 0; i <= stored.size();) {
        std::size_t j = stored.find('/', i);
        if (j == std::string_view::npos) j = stored.size();
        const std::string_view part = stored.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (joined.empty() || joined.back() != '/') joined.push_back('/');
            joined.append(part);
        }
        i = j + 1;
    }
    auto real = real_path(joined);
    if (!real || !inside(real_root, *real)) return std::nullopt;
    struct stat st;
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

bool read_confined(const std::string& real_root, std::string_view stored, std::string& out) {
    const auto path = confined_path(real_root, stored);
    if (!path) return false;
    // Non-blocking and without following a link that appeared since the
    // check: should a FIFO have taken the file's place, the open returns at
    // once and fstat refuses it.
    Fd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // One byte more than the size fstat gave, so that a file that did not
    // change is read to its end in one call and the next call sees EOF.
    out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
    std::size_t size = 0;
    for (;;) {
        if (size == out.size()) out.resize(size * 2);
        const ssize_t n = ::read(fd.get(), out.data() + size, out.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    out.resize(size);
    return true;
}

}  // namespace dq::files
