// Line boundaries, literal and regex line matchers, and the page sink.
#include "core/line_search.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/regex_facts.hpp"
#include "core/text.hpp"
#include "core/unicode_lower.hpp"
#include "core/utf8_decode.hpp"

namespace dq::search {
namespace {

// 1: a one-byte boundary; 2: the lead byte of U+0085; 3: that of U+2028/9.
const std::array<unsigned char, 256> kBoundaryLead = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E}) t[b] = 1;
    t[0xC2] = 2;
    t[0xE2] = 3;
    return t;
}();

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// No line boundary begins or ends with a byte within 0x20..0x7F, and most
// of a source text is such bytes: scans skip them a block at a time and
// look closer only at the others.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// Bit k set when the byte at p[k] is below 0x20 or above 0x7F.
unsigned special_bytes(const char* p) {
    // As signed bytes, those above 0x7F are negative.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
}
#else
constexpr std::size_t kBlock = 8;

unsigned special_bytes(const char* p) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        if (b < 0x20 || b > 0x7F) bits |= 1u << k;
    }
    return bits;
}
#endif

// Whether a line boundary ends just before text[i] (i > 0).
bool boundary_ends_at(std::string_view text, std::size_t i) {
    const unsigned char b = byte_at(text, i - 1);
    if (kBoundaryLead[b] == 1) return true;  // CR LF ends with LF: one boundary either way
    if (b == 0x85) return i >= 2 && byte_at(text, i - 2) == 0xC2;
    return (b == 0xA8 || b == 0xA9) && i >= 3 && byte_at(text, i - 2) == 0x80 && byte_at(text, i - 3) == 0xE2;
}

}  // namespace

namespace {

// boundary_length(), inlined where a scan steps from line to line.
[[gnu::always_inline]] inline std::size_t boundary_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    switch (kBoundaryLead[byte_at(text, i)]) {
        case 1:
            return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        case 2:
            return i + 1 < text.size() && byte_at(text, i + 1) == 0x85 ? 2 : 0;
        case 3:
            return i + 2 < text.size() && byte_at(text, i + 1) == 0x80 &&
                           (byte_at(text, i + 2) == 0xA8 || byte_at(text, i + 2) == 0xA9)
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

}  // namespace

std::size_t boundary_length(std::string_view text, std::size_t i) { return boundary_at(text, i); }

std::size_t find_line_end(std::string_view text, std::size_t from) {
    const std::size_t n = text.size();
    std::size_t i = from;
    for (; i + kBlock <= n; i += kBlock) {
        for (unsigned bits = special_bytes(text.data() + i); bits; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (kBoundaryLead[byte_at(text, at)] && boundary_length(text, at)) return at;
        }
    }
    for (; i < n; ++i)
        if (kBoundaryLead[byte_at(text, i)] && boundary_length(text, i)) return i;
    return n;
}

std::size_t find_line_start(std::string_view text, std::size_t pos, std::size_t floor) {
    std::size_t i = pos;
    // Blocks that end at i, from the last; never reading below `floor`.
    for (; i >= floor + kBlock; i -= kBlock) {
        for (unsigned bits = special_bytes(text.data() + i - kBlock); bits;) {
            const unsigned k = 31u - static_cast<unsigned>(__builtin_clz(bits));
            const std::size_t after = i - kBlock + k + 1;
            if (boundary_ends_at(text, after)) return after;
            bits &= ~(1u << k);
        }
    }
    for (; i > floor; --i)
        if (boundary_ends_at(text, i)) return i;
    return floor;
}

namespace {

// 1 when the byte at text[at] (not LF) begins a line boundary that counts
// once: CR LF is counted at its LF.
std::size_t other_boundary(std::string_view text, std::size_t at) {
    const unsigned char b = byte_at(text, at);
    if (!kBoundaryLead[b]) return 0;
    if (b == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 0 : 1;
    return boundary_length(text, at) ? 1 : 0;
}

// The number of line boundaries in text[from, to), where `from` and `to`
// are line starts (or text.size()): how many lines begin in that range.
std::size_t count_lines(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t n = 0, i = from;
    // `to` is a line start, so no boundary found before it reaches past it.
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + kBlock <= to; i += kBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        n += static_cast<std::size_t>(__builtin_popcount(lfs));
        for (unsigned bits = special_bytes(text.data() + i) & ~lfs; bits; bits &= bits - 1)
            n += other_boundary(text, i + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
#endif
    for (; i < to; ++i) n += text[i] == '\n' ? 1 : other_boundary(text, i);
    return n;
}

std::int64_t coarse_now_ns() {
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

}  // namespace

Deadline::Deadline(std::chrono::milliseconds after)
    : at_ns_(coarse_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(after).count()) {}

bool Deadline::passed() const { return coarse_now_ns() >= at_ns_; }


std::size_t LineMatcher::column(std::string_view text, const LineHit& hit) const {
    return text::code_points(text.substr(hit.begin, hit.match - hit.begin));
}

namespace {

// A needle that no line of valid UTF-8 text can hold.
bool unmatchable(std::string_view needle) {
    return text::valid_utf8_prefix(needle) != needle.size() || find_line_end(needle, 0) != needle.size();
}

}  // namespace

LiteralMatcher::LiteralMatcher(std::string needle) : find_(std::move(needle)) {
    never_ = unmatchable(find_.needle());
}

Found LiteralMatcher::next(std::string_view text, std::size_t from, LineHit& hit, Deadline*) {
    // Linear in the text: a stretch never keeps a signal waiting.
    if (never_ || from >= text.size()) return Found::None;
    const std::size_t at = find_.find(text, from);
    if (at == LiteralFind::npos) return Found::None;
    // Both are valid UTF-8, so the occurrence starts and ends on character
    // boundaries; and it holds no line boundary, so it lies within one line.
    // (An empty needle is found at `from`: every line matches at its start.)
    hit = {find_line_start(text, at, from), find_line_end(text, at + find_.needle().size()), at};
    return Found::Line;
}

CaselessLiteralMatcher::CaselessLiteralMatcher(std::string lowered)
    : ascii_(lowered, LiteralFind::AsciiCaseless), exact_(lowered) {
    never_ = unmatchable(lowered);
    ascii_needle_ = text::first_non_ascii(lowered) == LiteralFind::npos;
}

std::size_t CaselessLiteralMatcher::find_lowered(std::string_view line) const {
    lowered_.clear();
    text::append_py_lower(line, lowered_);
    return exact_.find(lowered_, 0);
}

Found CaselessLiteralMatcher::next(std::string_view text, std::size_t from, LineHit& hit, Deadline*) {
    if (never_ || from >= text.size()) return Found::None;
    if (exact_.needle().empty()) {
        hit = {from, find_line_end(text, from), from};
        return Found::Line;
    }
    while (from < text.size()) {
        // A line that is all ASCII lowers byte by byte, so it matches only
        // where it holds the needle ignoring ASCII case; any other line may
        // (U+212A lowers to "k"), and an ASCII line cannot hold a needle
        // beyond ASCII.
        const std::size_t at = ascii_needle_ ? ascii_.find(text, from) : text::first_non_ascii(text, from);
        if (at == LiteralFind::npos) return Found::None;
        const std::size_t begin = find_line_start(text, at, from), end = find_line_end(text, at);
        // An occurrence found before any byte beyond ASCII is the match: the
        // line up to its end lowers byte by byte, so an earlier one would
        // have been found. Other lines are lowered and searched.
        if (byte_at(text, at) < 0x80) {
            hit = {begin, end, at};
            return Found::Line;
        }
        if (find_lowered(text.substr(begin, end - begin)) != LiteralFind::npos) {
            hit = {begin, end, begin};
            return Found::Line;
        }
        const std::size_t b = boundary_length(text, end);
        if (b == 0) return Found::None;
        from = end + b;
    }
    return Found::None;
}

std::size_t CaselessLiteralMatcher::column(std::string_view text, const LineHit& hit) const {
    const std::string_view line = text.substr(hit.begin, hit.end - hit.begin);
    if (text::first_non_ascii(line) == LiteralFind::npos) return hit.match - hit.begin;
    const std::size_t at = find_lowered(line);
    return text::code_points(std::string_view(lowered_).substr(0, at));
}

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

// The next share's length in bytes, after a share of `done` bytes (planned
// as `bytes`) took `elapsed`, to take about `time`: half of it at the rate
// just seen after one that took longer, twice the plan after one that took
// less than `quick` (at most `most`), the plan again otherwise.
std::size_t paced(std::size_t bytes, std::size_t done, std::chrono::steady_clock::duration elapsed,
                  std::chrono::milliseconds time, std::chrono::steady_clock::duration quick, std::size_t most) {
    if (elapsed > time) {
        // Half the time, so that the next share stays within it where the
        // text gets somewhat costlier still.
        const double share = std::chrono::duration<double>(time / 2) / elapsed;
        return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(done) * share));
    }
    if (elapsed < quick) return std::min(most, bytes * 2);
    return bytes;
}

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

Found RegexMatcher::next_by_literal(std::string_view text, std::size_t from, LineHit& hit) {
    LineHit candidate;
    while (literal_->next(text, from, candidate, nullptr) == Found::Line) {
        if (test_line(text, candidate.begin, candidate.end, hit)) return Found::Line;
        const std::size_t b = boundary_at(text, candidate.end);
        if (b == 0) return Found::None;
        from = candidate.end + b;
        if (pause_at(text, from, hit)) return Found::Paused;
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

bool RegexMatcher::test_line(std::string_view text, std::size_t begin, std::size_t end, LineHit& hit) const {
    const std::size_t match = line_.find(text.substr(begin, end - begin));
    if (match == regex::Regex::npos) return false;
    hit = {begin, end, begin + match};
    return true;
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
        const std::size_t end = find_line_end(text, scan);
        if (test_line(text, begin, end, hit)) return Found::Line;
        const std::size_t b = boundary_at(text, end);
        if (b == 0) return Found::None;
        from = end + b;
        if (pause_at(text, from, hit)) return Found::Paused;
    }
    return Found::None;
}

Found RegexMatcher::next_by_text(std::string_view text, std::size_t from, LineHit& hit) {
    using Clock = std::chrono::steady_clock;
    while (from < text.size()) {
        std::size_t limit = text.size();
        if (deadline_ && limit - from > piece_bytes_) {
            const std::size_t end = find_line_end(text, from + piece_bytes_);
            limit = end + boundary_at(text, end);
        }
        std::size_t at;
        try {
            const Clock::time_point began = deadline_ ? Clock::now() : Clock::time_point{};
            at = whole_->find(text.substr(from, limit - from));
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
        if (test_line(text, begin, end, hit)) return Found::Line;
        const std::size_t b = boundary_at(text, end);
        if (b == 0) return Found::None;
        from = end + b;
        if (pause_at(text, from, hit)) return Found::Paused;
    }
    return Found::None;
}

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

// The line before the one that begins at `start` (> 0), as [begin, end).
std::pair<std::size_t, std::size_t> line_before(std::string_view text, std::size_t start) {
    // A boundary ends at `start`; its last byte tells its length.
    std::size_t end = start - 1;
    const unsigned char last = byte_at(text, end);
    if (last == '\n' && end > 0 && text[end - 1] == '\r') {
        end -= 1;
    } else if (last == 0x85) {
        end -= 1;
    } else if (last == 0xA8 || last == 0xA9) {
        end -= 2;
    }
    return {find_line_start(text, end, 0), end};
}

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
        if (interrupted) deadline.emplace(2 * kStretchTime);
        Deadline* watch = deadline ? &*deadline : nullptr;
        const std::string_view stretch = text.substr(0, stop);
        bool paused = false;
        while (from < stop) {
            const Found found = matcher.next(stretch, from, hit, watch);
            if (found == Found::None) break;
            if (found == Found::Paused) {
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
