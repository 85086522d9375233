// The regex line matcher: skips by a literal, a byte or a whole-text search, tests each line by one call.
#include "core/regex_lines.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

#include "core/line_bounds.hpp"
#include "core/regex_facts.hpp"

namespace dq::search {

namespace {

// Lines tested between two looks at the clock under a deadline: a look
// costs about as much as testing a short line.
constexpr unsigned kLinesPerLook = 8;

// Pieces of a whole-text search under a deadline: the engine's bound on
// work holds for each start, not for a call, so one call over a stretch of
// lines that each take milliseconds would keep a signal waiting for
// seconds. The first piece is small; pieces double while quick, up to
// kMostPieceBytes, which bounds the wait where cheap lines give way to
// costly ones (about a second for lines of thirty "a" under (a|aa)*\d).
constexpr std::size_t kFirstPieceBytes = std::size_t{1} << 10;
constexpr std::size_t kMostPieceBytes = std::size_t{2} << 10;
constexpr std::chrono::milliseconds kPieceTime{10};

}  // namespace

RegexMatcher::RegexMatcher(std::string_view pattern, bool caseless)
    : line_(regex::Regex::compile(pattern, {.caseless = caseless, .multiline = false})) {
    has_byte_ = line_.required_byte(byte_, either_case_);
    if (!caseless) {
        // One byte is what the engine itself knows; a longer text is rarer.
        if (std::string literal = regex::required_literal(pattern); literal.size() >= 2) {
            literal_.emplace(std::move(literal));
            return;
        }
    }
    // A pattern that matches the empty text matches every line anyway.
    if (regex::single_line_pattern(pattern) && !line_.matches_empty()) {
        try {
            whole_.emplace(regex::Regex::compile(pattern, {.caseless = caseless, .multiline = true}));
        } catch (const regex::Error&) {
            whole_.reset();
        }
    }
}

void RegexMatcher::begin(std::string_view text) {
    // The engine's newlines are the line boundaries less U+001C..U+001E: a
    // text that holds one of those is searched line by line.
    use_whole_ = whole_ && !std::memchr(text.data(), 0x1C, text.size()) &&
                 !std::memchr(text.data(), 0x1D, text.size()) && !std::memchr(text.data(), 0x1E, text.size());
    piece_bytes_ = kFirstPieceBytes;
}

Found RegexMatcher::next(std::string_view text, std::size_t from, LineHit& hit, Deadline* deadline) {
    deadline_ = deadline;
    // A call after a matching line counts that line as tested, so that
    // costly lines that match keep no signal waiting either.
    if (from > 0 && pause_at(text, from, hit)) return Found::Paused;
    if (literal_) return next_by_literal(text, from, hit);
    return use_whole_ ? next_by_text(text, from, hit) : next_by_lines(text, from, hit);
}

bool RegexMatcher::pause_at(std::string_view text, std::size_t from, LineHit& hit) {
    if (--lines_to_look_ != 0) return false;
    lines_to_look_ = kLinesPerLook;
    if (!deadline_ || from >= text.size() || !deadline_->passed()) return false;
    hit.begin = from;
    return true;
}

std::optional<Found> RegexMatcher::test_then_step(std::string_view text, std::size_t begin, std::size_t end,
                                                  LineHit& hit, std::size_t& from) {
    if (const Found found = test_line(text, begin, end, hit); found != Found::None) return found;
    const std::size_t b = boundary_length(text, end);
    if (b == 0) return Found::None;
    from = end + b;
    if (pause_at(text, from, hit)) return Found::Paused;
    return std::nullopt;
}

Found RegexMatcher::next_by_literal(std::string_view text, std::size_t from, LineHit& hit) {
    LineHit candidate;
    while (literal_->next(text, from, candidate, nullptr) == Found::Line) {
        if (const auto found = test_then_step(text, candidate.begin, candidate.end, hit, from)) return *found;
    }
    return Found::None;
}

std::size_t RegexMatcher::next_candidate(std::string_view text, std::size_t from) const {
    const char* base = text.data();
    const std::size_t n = text.size() - from;
    const void* a = std::memchr(base + from, byte_, n);
    if (either_case_) {
        // Look for the other case only before the first hit of this one.
        const std::size_t span = a ? static_cast<std::size_t>(static_cast<const char*>(a) - (base + from)) : n;
        if (const void* b = std::memchr(base + from, byte_ ^ 0x20, span)) a = b;
    }
    return a ? static_cast<std::size_t>(static_cast<const char*>(a) - base) : text.size();
}

std::size_t RegexMatcher::call(const regex::Regex& re, std::string_view subject) {
    using Clock = std::chrono::steady_clock;
    if (!deadline_ || !deadline_->can_ask() || subject.size() <= kApartBytes) return re.find(subject);
    if (ns_per_byte_ < 0) ns_per_byte_ = probed_rate(re, subject);
    const double expected_ns = ns_per_byte_ * static_cast<double>(subject.size());
    const bool apart = expected_ns > std::chrono::duration<double, std::nano>(kApartTime).count();
    const Clock::time_point began = Clock::now();
    const std::size_t at = apart ? re.find_apart(subject, [this] { return deadline_->ask(); }, left_)
                                 : re.find(subject);
    ns_per_byte_ = std::chrono::duration<double, std::nano>(Clock::now() - began).count() /
                   static_cast<double>(subject.size());
    return at;
}

double RegexMatcher::probed_rate(const regex::Regex& re, std::string_view subject) {
    using Clock = std::chrono::steady_clock;
    std::size_t cut = kProbeBytes;
    while (cut > 0 && (detail::byte_at(subject, cut) & 0xC0) == 0x80) --cut;  // a character boundary
    const Clock::time_point began = Clock::now();
    try {
        re.find(subject.substr(0, cut));
    } catch (const regex::Error&) {
        return std::numeric_limits<double>::infinity();  // the bound reached within the probe: costly
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - began).count() / static_cast<double>(cut);
}

void RegexMatcher::hold(std::shared_ptr<void> owner) {
    if (left_) left_->hold(std::move(owner));
}

Found RegexMatcher::test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit) {
    const std::size_t match = call(line_, text.substr(begin, end - begin));
    if (match == regex::Regex::stopped) {
        hit.begin = begin;
        return Found::Paused;
    }
    if (match == regex::Regex::npos) return Found::None;
    hit = {begin, end, begin + match};
    return Found::Line;
}

Found RegexMatcher::next_by_lines(std::string_view text, std::size_t from, LineHit& hit) {
    while (from < text.size()) {
        std::size_t begin = from, scan = from;
        if (has_byte_) {
            // Lines without the byte cannot match: skip them unsplit.
            scan = next_candidate(text, from);
            if (scan == text.size()) return Found::None;
            begin = find_line_start(text, scan, from);
        }
        if (const auto found = test_then_step(text, begin, find_line_end(text, scan), hit, from)) return *found;
    }
    return Found::None;
}

Found RegexMatcher::next_by_text(std::string_view text, std::size_t from, LineHit& hit) {
    using Clock = std::chrono::steady_clock;
    while (from < text.size()) {
        std::size_t limit = text.size();
        if (deadline_ && limit - from > piece_bytes_) {
            // Any line start ends a piece: the first LF after the planned
            // length is found by memchr, several times faster than the
            // first boundary of any kind (which only a text without LFs
            // past that point needs).
            const std::size_t at = from + piece_bytes_;
            if (const void* lf = std::memchr(text.data() + at, '\n', text.size() - at)) {
                limit = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
            } else {
                const std::size_t end = find_line_end(text, at);
                limit = end + boundary_length(text, end);
            }
        }
        std::size_t at;
        try {
            const Clock::time_point began = deadline_ ? Clock::now() : Clock::time_point{};
            at = call(*whole_, text.substr(from, limit - from));
            if (at == regex::Regex::stopped) {
                hit.begin = from;
                return Found::Paused;
            }
            if (deadline_ && at == regex::Regex::npos)
                piece_bytes_ = paced(piece_bytes_, limit - from, Clock::now() - began, kPieceTime, kPieceTime / 4,
                                     kMostPieceBytes);
        } catch (const regex::Error&) {
            // The limits are meant for one line, not a whole text: let the
            // line-by-line search decide about this text.
            use_whole_ = false;
            return next_by_lines(text, from, hit);
        }
        if (at == regex::Regex::npos) {
            if (limit == text.size()) return Found::None;
            from = limit;
            if (deadline_->passed()) {
                hit.begin = from;
                return Found::Paused;
            }
            continue;
        }
        // Matches cannot cross a line boundary, so the first match in the
        // text is the first match of the first line that has one, and the
        // engine's work from each start stays within that start's line.
        at += from;
        const std::size_t begin = find_line_start(text, at, from), end = find_line_end(text, at);
        if (const auto found = test_then_step(text, begin, end, hit, from)) return *found;
    }
    return Found::None;
}

}  // namespace dq::search
