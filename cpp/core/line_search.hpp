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
#include <utility>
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

// One matching line: its bytes [begin, end) and where the match begins (a
// matcher that matches another form of the line may leave the line's start
// there: its column() knows).
struct LineHit {
    std::size_t begin = 0, end = 0, match = 0;
};

// A moment after which a matcher hands control back at its next chance
// (after the line in hand, or the piece of a whole-text search), so that
// its caller can look for signals. Read from a coarse clock: a few
// nanoseconds a look. One call of the engine is never cut short.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds after);
    bool passed() const;

private:
    std::int64_t at_ns_;
};

// What LineMatcher::next() found: a matching line, none, or (only when
// given a deadline that has passed) a pause before it was done.
enum class Found { Line, None, Paused };

// Finds matching lines, one at a time, in order.
class LineMatcher {
public:
    virtual ~LineMatcher() = default;
    // Called with each text before its first next().
    virtual void begin(std::string_view /*text*/) {}
    // The first matching line that begins at or after `from` (a line start
    // below text.size()), or None when there is none. With a `deadline`
    // that passes on the way it may stop early with Paused and hit.begin
    // set to the line start to go on from (at or after `from`; a matcher
    // that pauses within a line goes on with that line where it stopped).
    virtual Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) = 0;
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
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;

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
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;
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
// the subject, so ^ and $ are its ends); the match is the leftmost, and the
// answer (match, none, or Error) is that of one plain call of the compiled
// pattern on the line. Lines that cannot hold a match are skipped unsplit,
// by the first of: a literal text that every match holds; for patterns
// whose matches cannot reach past a line (regex::single_line_pattern), one
// search of the whole text that lands on the matching lines; a byte that
// every match holds. Throws what Regex::compile and Regex::find throw.
//
// Given a deadline, it looks at it after every few lines it tests, matching
// or not, and between pieces of a whole-text search (paced by their time).
// A single line is one call of the engine however long it takes: cutting a
// line's start positions over several calls would lose what the compiled
// code carries from one start to the next, and with it the cost (and so
// the "too costly" answers) of the plain call.
class RegexMatcher final : public LineMatcher {
public:
    RegexMatcher(std::string_view pattern, bool caseless);
    void begin(std::string_view text) override;
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;

private:
    Found next_by_literal(std::string_view text, std::size_t from, LineHit& hit);
    Found next_by_lines(std::string_view text, std::size_t from, LineHit& hit);
    Found next_by_text(std::string_view text, std::size_t from, LineHit& hit);
    std::size_t next_candidate(std::string_view text, std::size_t from) const;
    bool test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit) const;
    // Whether to pause at `from`, the line after one just tested: true, with
    // hit.begin there, when the deadline has passed (looked at every few lines).
    bool pause_at(std::string_view text, std::size_t from, LineHit& hit);

    regex::Regex line_;
    std::optional<LiteralMatcher> literal_;
    std::optional<regex::Regex> whole_;
    bool use_whole_ = false, has_byte_ = false, either_case_ = false;
    unsigned char byte_ = 0;

    // State of a search under a deadline.
    Deadline* deadline_ = nullptr;
    std::size_t piece_bytes_ = 0;           // the next piece of a whole-text search, from the last one's time
    unsigned lines_to_look_ = 1;            // lines to test before the clock is read again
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
// (or the span of a long line) in hand, and the stretch ends at the pause.
// Longer stretches than kMostStretchBytes would save no measurable time.
inline constexpr std::size_t kFirstStretchBytes = std::size_t{4} << 10;
inline constexpr std::size_t kMostStretchBytes = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kStretchTime{25};

// Feeds every matching line of `text` (valid UTF-8) to `sink`, in order.
// When set, `interrupted` is asked between two stretches (above); true
// stops the search there and the result is false. Without it the text is
// searched in one piece. Line numbers and context lines are found from the
// hits, so memory beyond the text is the page's alone. Throws what the
// matcher throws, and std::bad_alloc when the page's lines cannot be held
// (the caller may PageSink::restore() what this text added).
bool search_lines(std::string_view text, LineMatcher& matcher, std::size_t file, PageSink& sink,
                  const std::function<bool()>& interrupted = {});

}  // namespace dq::search
