// Line-by-line search of UTF-8 text under Python's line rules, in stretches, into a page sink.
//
// A matcher (literal_lines.hpp, regex_lines.hpp) finds the matching lines;
// the sink counts every one and keeps the details (line number, column in
// code points, trimmed content, context) of one page only:
//   PageSink page({.offset = 0, .limit = 1, .context_lines = 1});
//   LiteralMatcher m("b");  search_lines("a\nb\nc", m, 0, page);
//   page.total() == 1; page.matches()[0].line == 2; before {1, "a"}, after {3, "c"}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_matcher.hpp"

namespace dq::search {

struct ContextLine {
    std::size_t line;  // 1-based
    std::string content;
};

struct PageMatch {
    std::size_t file;    // the caller's number for the file searched
    std::size_t line;    // 1-based
    std::size_t column;  // code points from the line's start to the match
    std::string content; // the line with Python's white space stripped
    std::vector<ContextLine> before, after;
};

struct PageRequest {
    std::int64_t offset = 0;
    std::int64_t limit = 50;
    std::int64_t context_lines = 2;
};

// Counts every matching line; keeps the details of the matches that fall
// on the page (after `offset` matches, at most `limit` of them). Once the
// page is full it stops collecting but goes on counting.
class PageSink {
public:
    explicit PageSink(PageRequest request) : request_(request) {}
    // Counts one match; true when it goes on the page.
    bool take();
    void add(PageMatch match) { matches_.push_back(std::move(match)); }

    // The counts and the page as they stand, and a return to them: what
    // one file added is taken back when the file turns out unreadable.
    struct Mark {
        std::int64_t total, skipped;
        std::size_t kept;
    };
    Mark mark() const { return {total_, skipped_, matches_.size()}; }
    void restore(const Mark& mark);
    const PageRequest& request() const { return request_; }
    std::int64_t total() const { return total_; }
    std::vector<PageMatch>& matches() { return matches_; }

private:
    PageRequest request_;
    std::int64_t total_ = 0, skipped_ = 0;
    std::vector<PageMatch> matches_;
};

// A long text is searched in stretches of whole lines, and `interrupted` is
// asked between two of them. The first stretch holds about
// kFirstStretchBytes; the next doubles after one that took under a quarter
// of kStretchTime, and shrinks to about half of kStretchTime's worth after
// one that took longer. So a costly pattern is asked about every few tens of
// milliseconds however few lines that is, and a cheap scan rarely enough to
// lose nothing. Where cheap text gives way to costly text, a stretch grown
// over the one would be searched at the other's rate: the matcher is given
// a deadline of kStretchTime twice over and pauses there, after the line
// (or the piece of a whole-text search) in hand, and the stretch ends at the pause.
// Longer stretches than kMostStretchBytes would save no measurable time.
inline constexpr std::size_t kFirstStretchBytes = std::size_t{4} << 10;
inline constexpr std::size_t kMostStretchBytes = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kStretchTime{25};

// Feeds every matching line of `text` (valid UTF-8) to `sink`, in order.
// When set, `interrupted` is asked between two stretches (above), and while
// a long call of the engine runs apart; true stops the search there and the
// result is false (the caller then gives matcher.hold() what the text's
// bytes belong to, before they go). Without it the text is
// searched in one piece. Line numbers and context lines are found from the
// hits, so memory beyond the text is the page's alone. Throws what the
// matcher throws, and std::bad_alloc when the page's lines cannot be held
// (the caller may PageSink::restore() what this text added).
bool search_lines(std::string_view text, LineMatcher& matcher, std::size_t file, PageSink& sink,
                  const std::function<bool()>& interrupted = {});

}  // namespace dq::search
