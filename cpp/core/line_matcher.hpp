// What a line matcher is: the hits it gives, the deadline it keeps, and the pace of shares of work.
//
// A matcher finds the matching lines of a text one at a time, in order; a
// caller that must look for signals gives it a Deadline, and the matcher
// hands control back (Found::Paused) at its next chance once it has passed:
//   Deadline d(std::chrono::milliseconds(50));
//   while (m.next(text, from, hit, &d) == Found::Line) { ...; from = next line start; }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace dq::search {

// One matching line: its bytes [begin, end) and where the match begins (a
// matcher that matches another form of the line may leave the line's start
// there: its column() knows).
struct LineHit {
    std::size_t begin = 0, end = 0, match = 0;
};

// A moment after which a matcher hands control back at its next chance
// (after the line in hand, or the piece of a whole-text search), so that
// its caller can look for signals. Read from a coarse clock: a few
// nanoseconds a look. A matcher that waits for one long call of the engine
// run apart (Regex::find_apart) asks the caller's `interrupted` itself.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds after, const std::function<bool()>* interrupted = nullptr);
    bool passed() const;
    // Whether there is an `interrupted` to ask.
    bool can_ask() const { return ask_ && *ask_; }
    // Asks `interrupted`; true (remembered: interrupted() tells it from now
    // on) when the search is to end.
    bool ask();
    bool interrupted() const { return interrupted_; }

private:
    std::int64_t at_ns_;
    const std::function<bool()>* ask_;
    bool interrupted_ = false;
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
    // After a search that the deadline's `interrupted` ended: keeps `owner`
    // (what the text's bytes belong to) for as long as work left running
    // apart reads them.
    virtual void hold(std::shared_ptr<void> /*owner*/) {}
};

// The next share's length in bytes, after a share of `done` bytes (planned
// as `bytes`) took `elapsed`, to take about `time`: half of it at the rate
// just seen after one that took longer, twice the plan after one that took
// less than `quick` (at most `most`), the plan again otherwise.
std::size_t paced(std::size_t bytes, std::size_t done, std::chrono::steady_clock::duration elapsed,
                  std::chrono::milliseconds time, std::chrono::steady_clock::duration quick, std::size_t most);

}  // namespace dq::search
