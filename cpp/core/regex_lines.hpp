// The line matcher for a regular expression: each line answered by one plain call of the compiled pattern.
//
//   RegexMatcher m("b\\d", false);  m.begin(text);  m.next("a1\nb2", 0, hit, nullptr) == Found::Line
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/line_matcher.hpp"
#include "core/literal_lines.hpp"
#include "core/regex.hpp"

namespace dq::search {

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
// the "too costly" answers) of the plain call. A call on more than
// kApartBytes that the rate of the last one (for the first, of the same
// call on the first kProbeBytes alone) says will take longer than
// kApartTime runs apart (Regex::find_apart) while the deadline's
// `interrupted` is asked; when it says stop, next() pauses with the
// deadline interrupted, and hold() keeps the text's owner until the call
// left running ends.
class RegexMatcher final : public LineMatcher {
public:
    RegexMatcher(std::string_view pattern, bool caseless);
    void begin(std::string_view text) override;
    Found next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) override;
    void hold(std::shared_ptr<void> owner) override;

private:
    // One call of `re` on `subject` (here or apart, see above): find()'s
    // answer, or Regex::stopped.
    std::size_t call(const regex::Regex& re, std::string_view subject);
    // Nanoseconds per byte that `re` takes over the first kProbeBytes of
    // `subject` (infinity when the engine gives up there): the rate for a
    // first long call, which costs a thread to run apart.
    static double probed_rate(const regex::Regex& re, std::string_view subject);
    Found next_by_literal(std::string_view text, std::size_t from, LineHit& hit);
    Found next_by_lines(std::string_view text, std::size_t from, LineHit& hit);
    Found next_by_text(std::string_view text, std::size_t from, LineHit& hit);
    std::size_t next_candidate(std::string_view text, std::size_t from) const;
    // Line, None, or Paused when the call was stopped (the deadline interrupted).
    Found test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit);
    // Tests the line [begin, end): Line when it matches, None when no line
    // follows, Paused (see pause_at) or nothing with `from` at the next line.
    std::optional<Found> test_then_step(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit,
                                        std::size_t& from);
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
    double ns_per_byte_ = -1;               // the rate of the last long call, or -1 before any
    std::shared_ptr<regex::LeftCall> left_; // a call left running apart
};

// Calls on subjects longer than this may run apart; expected to take longer
// than kApartTime, they do. A call apart costs some tens of microseconds (a
// thread), which only a long subject makes small; below it, the costliest
// calls known take under a second ([a-z]{2,}\d on 24 KiB of "a"; a*a*\d
// takes a sixth of that), and those that try every way of splitting a run
// stop at the engine's bound on steps sooner.
inline constexpr std::size_t kApartBytes = std::size_t{24} << 10;
// A call expected to take less keeps a signal waiting no longer (a rate that
// grows with the line, as a quadratic pattern's does, is found out by the
// probe below on all but the shortest long lines), and a thread would cost
// it a few per cent.
inline constexpr std::chrono::milliseconds kApartTime{10};
// A first long call is timed on this much of its subject first: some
// milliseconds at most for the costliest patterns known, some microseconds
// for a scan.
inline constexpr std::size_t kProbeBytes = std::size_t{4} << 10;

}  // namespace dq::search
