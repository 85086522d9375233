// Snippet cutting: universal newlines, line selection, decoding of the selected lines.
#include "tessick/snippets.hpp"

#include "core/text.hpp"
#include "core/utf8_decode.hpp"

#include <algorithm>

namespace dq::tessick {
namespace {

// Far beyond any file's count of lines, near enough to zero that sums of two
// cannot overflow.
constexpr std::int64_t kFarLines = std::int64_t{1} << 61;

}  // namespace

std::optional<Snippet> snippet_of(std::string_view raw, std::int64_t start_line, std::int64_t end_line,
                                  std::int64_t per_symbol, std::int64_t allowance) {
    const auto bounded = [](std::int64_t v) { return std::clamp(v, -kFarLines, kFarLines); };
    const std::int64_t begin = std::max<std::int64_t>(0, bounded(start_line) - 1);
    // The symbol's lines, cut to its head of per_symbol lines and to the
    // pack's allowance; the end of the file may cut them shorter.
    const std::int64_t stop = std::min({bounded(end_line), begin + bounded(per_symbol), begin + bounded(allowance)});

    // Lines after universal-newline reading: CR LF and a lone CR end a line
    // as LF does; each line keeps its end, written as LF. CR and LF never
    // occur inside a UTF-8 sequence, whole or broken, so decoding line by
    // line replaces exactly what decoding the whole text would.
    std::string joined, decoded;
    std::int64_t line = 0;
    for (std::size_t i = 0; i < raw.size() && line < stop; ++line) {
        const std::size_t j = raw.find_first_of("\r\n", i);
        const std::size_t content_end = j == std::string_view::npos ? raw.size() : j;
        if (line >= begin) {
            joined.append(text::decode_utf8_replace(raw.substr(i, content_end - i), decoded));
            if (j != std::string_view::npos) joined.push_back('\n');
        }
        if (j == std::string_view::npos) {
            i = raw.size();
        } else {
            i = j + (raw[j] == '\r' && j + 1 < raw.size() && raw[j + 1] == '\n' ? 2 : 1);
        }
    }
    const std::int64_t count = std::min(stop, line) - begin;
    if (count <= 0) return std::nullopt;
    joined.resize(text::py_rstrip(joined).size());
    return Snippet{std::move(joined), count};
}

}  // namespace dq::tessick
