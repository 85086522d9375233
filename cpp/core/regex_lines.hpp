// The line matcher for a regular expression: each line answered by one plain call of the compiled pattern.
//
//   RegexMatcher m("b\\d", false);  m.begin(text);  m.next("a1\nb2", 0, hit, nullptr) == Found::Line
#pragma once

#include <cstddef>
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
// the "too costly" answers) of the plain call; and the call runs on the
// caller's thread, so a signal waits for it (the README names such lines).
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
    // Line or None.
    Found test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit) const;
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
};

}  // namespace dq::search
