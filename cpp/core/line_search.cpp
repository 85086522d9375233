// Search in stretches of whole lines, and the page sink that keeps one page of the matches.
#include "core/line_search.hpp"

#include <algorithm>
#include <optional>

#include "core/line_bounds.hpp"
#include "core/text.hpp"

namespace dq::search {

bool PageSink::take() {
    ++total_;
    if (skipped_ < request_.offset) {
        ++skipped_;
        return false;
    }
    return static_cast<std::int64_t>(matches_.size()) < request_.limit;
}

void PageSink::restore(const Mark& mark) {
    total_ = mark.total;
    skipped_ = mark.skipped;
    matches_.erase(matches_.begin() + static_cast<std::ptrdiff_t>(mark.kept), matches_.end());
}

namespace {

// The page entry of the line that `hit` found, line `number` (1-based):
// column, trimmed content and context, found by walking from the hit.
PageMatch page_match(std::string_view text, const LineHit& hit, std::size_t number, std::size_t column,
                     std::size_t file, std::int64_t context) {
    PageMatch match{file, number, column, std::string(text::py_strip(text.substr(hit.begin, hit.end - hit.begin))),
                    {}, {}};
    if (context > 0) {
        const auto k = static_cast<std::size_t>(context);
        for (std::size_t start = hit.begin; start > 0 && match.before.size() < k;) {
            const auto [begin, end] = line_before(text, start);
            match.before.push_back({number - match.before.size() - 1, std::string(text.substr(begin, end - begin))});
            start = begin;
        }
        std::reverse(match.before.begin(), match.before.end());
        // A boundary at the very end opens no further line.
        for (std::size_t end = hit.end, b; match.after.size() < k && (b = boundary_length(text, end)) &&
                                            end + b < text.size();) {
            const std::size_t begin = end + b;
            end = find_line_end(text, begin);
            match.after.push_back({number + match.after.size() + 1, std::string(text.substr(begin, end - begin))});
        }
    }
    return match;
}

// The length of the next stretch, from the length and time of the last.
class StretchPace {
public:
    std::size_t bytes() const { return bytes_; }

    void took(std::size_t bytes, std::chrono::steady_clock::duration elapsed) {
        bytes_ = paced(bytes_, bytes, elapsed, kStretchTime, kStretchTime / 4, kMostStretchBytes);
    }

private:
    std::size_t bytes_ = kFirstStretchBytes;
};

}  // namespace

bool search_lines(std::string_view text, LineMatcher& matcher, std::size_t file, PageSink& sink,
                  const std::function<bool()>& interrupted) {
    using Clock = std::chrono::steady_clock;
    LineHit hit;
    StretchPace pace;
    // Hits come in order: line numbers are counted on from the last one.
    std::size_t from = 0, counted = 0, number = 1;
    matcher.begin(text);
    while (from < text.size()) {
        // The matcher sees the text up to a line start a stretch on: the
        // lines before it are whole, so it finds in them what it would find
        // in the whole text, and the caller is asked between stretches.
        const std::size_t start = from;
        std::size_t stop = text.size();
        if (interrupted && text.size() - from > pace.bytes()) {
            const std::size_t end = find_line_end(text, from + pace.bytes());
            stop = end + boundary_length(text, end);
        }
        const Clock::time_point began = Clock::now();
        std::optional<Deadline> deadline;
        if (interrupted) deadline.emplace(2 * kStretchTime, &interrupted);
        Deadline* watch = deadline ? &*deadline : nullptr;
        const std::string_view stretch = text.substr(0, stop);
        bool paused = false;
        while (from < stop) {
            const Found found = matcher.next(stretch, from, hit, watch);
            if (found == Found::None) break;
            if (found == Found::Paused) {
                if (deadline->interrupted()) return false;
                from = hit.begin;
                paused = true;
                break;
            }
            if (sink.take()) {
                number += count_lines(text, counted, hit.begin);
                counted = hit.begin;
                sink.add(page_match(text, hit, number, matcher.column(text, hit), file, sink.request().context_lines));
            }
            const std::size_t b = boundary_length(text, hit.end);
            from = b == 0 ? text.size() : hit.end + b;
        }
        if (!paused) from = std::max(from, stop);
        if (from < text.size() && interrupted) {
            pace.took(from - start, Clock::now() - began);
            if (interrupted()) return false;
        }
    }
    return true;
}

}  // namespace dq::search
