// Line-by-line search of UTF-8 text under Python's line rules, with a page sink.
//
// Lines end where str.splitlines() ends them: LF, CR, CR LF (one boundary),
// VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029; a boundary at the very end
// opens no further line and an empty text has no lines. Matchers find the
// next matching line in a whole text without splitting the lines that cannot
// match; the sink counts every matching line and keeps the details (line
// number, column in code points, trimmed content, context) of one page only:
//   PageSink page({.offset = 0, .limit = 1, .context_lines = 1});
//   LiteralMatcher m("b");  search_lines("a\nb\nc", m, 0, page);
//   page.total() == 1; page.matches()[0].line == 2; before {1, "a"}, after {3, "c"}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/literal_find.hpp"
#include "core/regex.hpp"

namespace dq::search {

// Length in bytes of the line boundary that begins at text[i] (2 for CR LF
// and U+0085, 3 for U+2028 and U+2029), or 0 when none begins there.
std::size_t boundary_length(std::string_view text, std::size_t i);

// Index of the first line boundary at or after `from`, or text.size().
std::size_t find_line_end(std::string_view text, std::size_t from);

// Index just after the last line boundary that ends at or before `pos`,
// and never below `floor` (a known line start at or before `pos`).
std::size_t find_line_start(std::string_view text, std::size_t pos, std::size_t floor);

// The lines of a text, found once and then addressed by 0-based number.
class Lines {
public:
    explicit Lines(std::string_view text);
    std::size_t size() const { return starts_.size(); }
    std::string_view operator[](std::size_t n) const;
    // Number of the line that holds byte `pos` (a position within a line).
    std::size_t index_of(std::size_t pos) const;

private:
    std::string_view text_;
    std::vector<std::size_t> starts_, ends_;
};

// One matching line: its bytes [begin, end) and where the match begins (a
// matcher that matches another form of the line may leave the line's start
// there: its column() knows).
struct LineHit {
    std::size_t begin = 0, end = 0, match = 0;
};

// Finds matching lines, one at a time, in order.
class LineMatcher {
public:
    virtual ~LineMatcher() = default;
    // Called with each text before its first next().
    virtual void begin(std::string_view /*text*/) {}
    // The first matching line that begins at or after `from` (a line start
    // below text.size()); false when there is none.
    virtual bool next(std::string_view text, std::size_t from, LineHit& hit) = 0;
    // The match's column in code points, for a hit that next() gave on `text`.
    virtual std::size_t column(std::string_view text, const LineHit& hit) const;
};

// A line matches when it contains `needle` (valid UTF-8); the match is its
// first occurrence. An empty needle matches every line at its start; a
// needle that holds a line boundary, or that is not valid UTF-8, matches no
// line (the text is valid UTF-8, so it cannot hold it).
class LiteralMatcher final : public LineMatcher {
public:
    explicit LiteralMatcher(std::string needle);
    bool next(std::string_view text, std::size_t from, LineHit& hit) override;

private:
    LiteralFind find_;
    bool never_ = false;
};

// A line matches when its str.lower() contains `lowered` (the needle's
// str.lower(), valid UTF-8); the column counts code points of the lowered
// line, as the host's line.lower().find(needle.lower()) does. Only lines
// that hold a character beyond ASCII are lowered (any of them may match:
// U+212A lowers to "k"); in the others the needle is found ignoring the
// case of ASCII letters. An empty needle matches every line at its start;
// one that holds a line boundary, or is not valid UTF-8, matches no line.
class CaselessLiteralMatcher final : public LineMatcher {
public:
    explicit CaselessLiteralMatcher(std::string lowered);
    bool next(std::string_view text, std::size_t from, LineHit& hit) override;
    std::size_t column(std::string_view text, const LineHit& hit) const override;

private:
    // Where the lowered needle lies in str.lower() of `line` (left in lowered_), or npos.
    std::size_t find_lowered(std::string_view line) const;

    LiteralFind ascii_;  // the needle in ASCII lines, either case of its letters
    LiteralFind exact_;  // the needle itself, within a lowered line
    bool ascii_needle_ = false, never_ = false;
    mutable std::string lowered_;
};

// A line matches when `pattern` matches somewhere in it (the line alone is
// the subject, so ^ and $ are its ends); the match is the leftmost. Lines
// that cannot hold a match are skipped unsplit, by the first of: a literal
// text that every match holds; for patterns whose matches cannot reach past
// a line (regex::single_line_pattern), one search of the whole text that
// lands on the matching lines; a byte that every match holds. Throws what Regex::compile and Regex::find
// throw.
class RegexMatcher final : public LineMatcher {
public:
    RegexMatcher(std::string_view pattern, bool caseless);
    void begin(std::string_view text) override;
    bool next(std::string_view text, std::size_t from, LineHit& hit) override;

private:
    bool next_by_literal(std::string_view text, std::size_t from, LineHit& hit);
    bool next_by_lines(std::string_view text, std::size_t from, LineHit& hit);
    bool next_by_text(std::string_view text, std::size_t from, LineHit& hit);
    std::size_t next_candidate(std::string_view text, std::size_t from) const;
    bool test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit) const;

    regex::Regex line_;
    std::optional<LiteralMatcher> literal_;
    std::optional<regex::Regex> whole_;
    bool use_whole_ = false, has_byte_ = false, either_case_ = false;
    unsigned char byte_ = 0;
};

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
// lose nothing. kMostStretchBytes bounds the wait where cheap text gives
// way to costly text, as a stretch grown over the one is searched at the
// other's rate: about a second for lines of twenty "a" under (a|aa)*\d.
// Longer stretches would save no measurable time. A single line is never
// cut.
inline constexpr std::size_t kFirstStretchBytes = std::size_t{4} << 10;
inline constexpr std::size_t kMostStretchBytes = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kStretchTime{25};

// Feeds every matching line of `text` (valid UTF-8) to `sink`, in order.
// When set, `interrupted` is asked between two stretches (above); true
// stops the search there and the result is false. Without it the text is
// searched in one piece. Throws what the matcher throws.
bool search_lines(std::string_view text, LineMatcher& matcher, std::size_t file, PageSink& sink,
                  const std::function<bool()>& interrupted = {});

}  // namespace dq::search
