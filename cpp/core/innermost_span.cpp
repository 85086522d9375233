// One sweep over the lines in ascending order, with the spans begun so far in a heap by (length, index).
#include "core/innermost_span.hpp"

#include <algorithm>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <utility>

namespace dq::spans {

std::optional<std::int64_t> span_length(Span span) {
    std::int64_t length = 0;
    if (__builtin_sub_overflow(span.end, span.start, &length)) return std::nullopt;
    return length;
}

std::vector<std::size_t> innermost_spans(const std::vector<Span>& spans, const std::vector<std::int64_t>& lines) {
    std::vector<std::int64_t> lengths;
    lengths.reserve(spans.size());
    for (const Span& s : spans) {
        const std::optional<std::int64_t> length = span_length(s);
        if (!length) throw std::invalid_argument("span length out of the 64-bit range");
        lengths.push_back(*length);
    }
    std::vector<std::size_t> by_start(spans.size());
    std::iota(by_start.begin(), by_start.end(), std::size_t{0});
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });
    std::vector<std::size_t> by_line(lines.size());
    std::iota(by_line.begin(), by_line.end(), std::size_t{0});
    std::stable_sort(by_line.begin(), by_line.end(), [&](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });

    // The top is the least (length, index) among the spans begun at or before
    // the line. A span that ended before the line has ended for every later
    // line too, so it is dropped once it comes to the top; one that has not
    // ended holds the line, and no span below it is more inner.
    using Entry = std::pair<std::int64_t, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> begun;
    std::vector<std::size_t> found(lines.size(), kNoSpan);
    std::size_t next = 0;
    for (std::size_t i : by_line) {
        const std::int64_t line = lines[i];
        for (; next < by_start.size() && spans[by_start[next]].start <= line; ++next)
            begun.emplace(lengths[by_start[next]], by_start[next]);
        while (!begun.empty() && spans[begun.top().second].end < line) begun.pop();
        if (!begun.empty()) found[i] = begun.top().second;
    }
    return found;
}

}  // namespace dq::spans
