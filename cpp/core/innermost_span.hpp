// The innermost of a list of line spans that holds each of several lines.
//
// A span holds a line when start <= line <= end; the innermost is the one
// with the least end - start, and among equals the first in the list:
//   innermost_spans({{2, 10}, {4, 6}, {3, 5}}, {1, 5, 8}) == {kNoSpan, 1, 0}
// (line 5: [4, 6] and [3, 5] both have length 2, and [4, 6] comes first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace dq::spans {

struct Span {
    std::int64_t start;
    std::int64_t end;
};

inline constexpr std::size_t kNoSpan = std::numeric_limits<std::size_t>::max();

// end - start, or nothing where that leaves the 64-bit range.
std::optional<std::int64_t> span_length(Span span);

// For each of `lines`, in their order (any order), the index in `spans` of
// its innermost span, or kNoSpan when no span holds it. Every span's length
// must be in range (span_length); throws std::invalid_argument otherwise.
// O((spans + lines) log spans).
std::vector<std::size_t> innermost_spans(const std::vector<Span>& spans, const std::vector<std::int64_t>& lines);

}  // namespace dq::spans
