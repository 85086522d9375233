// Snippet reading: a non-blocking read of regular files, universal newlines, line selection.
#include "tessick/snippets.hpp"

#include "core/text.hpp"
#include "core/utf8_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace dq::tessick {

bool read_regular_file(const std::string& path, std::string& out) {
    if (path.find('\0') != std::string::npos) return false;
    // Non-blocking, so that a FIFO in the file's place cannot stall the
    // open; fstat then refuses whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
        std::size_t size = 0;
        for (;;) {
            if (size == out.size()) out.resize(size * 2);
            const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        out.resize(size);
    }
    ::close(fd);
    return ok;
}

std::optional<Snippet> snippet_of(std::string_view raw, std::int64_t start_line, std::int64_t end_line,
                                  std::int64_t per_symbol, std::int64_t allowance) {
    std::string storage;
    const std::string_view text = text::decode_utf8_replace(raw, storage);
    // Line starts after universal-newline reading: CR LF and a lone CR end a
    // line as LF does; each line keeps its end, written as LF.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const std::size_t j = text.find_first_of("\r\n", i);
        if (j == std::string_view::npos) break;
        i = j + (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n' ? 2 : 1);
    }
    const auto line_count = static_cast<std::int64_t>(starts.size());
    const std::int64_t begin = std::max<std::int64_t>(0, start_line - 1);
    std::int64_t end = std::min(end_line, line_count);
    std::int64_t count = end - begin;
    if (count > per_symbol) end = begin + per_symbol, count = per_symbol;
    if (count > allowance) end = begin + allowance, count = allowance;
    if (count <= 0) return std::nullopt;

    std::string joined;
    for (std::int64_t k = begin; k < end; ++k) {
        const std::size_t from = starts[static_cast<std::size_t>(k)];
        const std::size_t to = static_cast<std::size_t>(k + 1) < starts.size() ? starts[static_cast<std::size_t>(k + 1)]
                                                                                 : text.size();
        std::string_view line = text.substr(from, to - from);
        if (line.ends_with("\r\n")) {
            line.remove_suffix(2);
        } else if (line.ends_with('\r') || line.ends_with('\n')) {
            line.remove_suffix(1);
        } else {
            joined.append(line);
            continue;
        }
        joined.append(line);
        joined.push_back('\n');
    }
    joined.resize(text::py_rstrip(joined).size());
    return Snippet{std::move(joined), count};
}

}  // namespace dq::tessick
