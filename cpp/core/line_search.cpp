// Line boundaries, literal and regex line matchers, and the page sink.
#include "core/line_search.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.hpp"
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

}  // namespace

std::size_t boundary_length(std::string_view text, std::size_t i) {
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

std::size_t find_line_end(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (kBoundaryLead[byte_at(text, i)] && boundary_length(text, i)) return i;
    }
    return text.size();
}

std::size_t find_line_start(std::string_view text, std::size_t pos, std::size_t floor) {
    for (std::size_t i = pos; i > floor; --i) {
        const unsigned char b = byte_at(text, i - 1);
        if (kBoundaryLead[b] == 1) return i;  // CR LF ends with LF: one boundary either way
        if (b == 0x85 && i >= 2 && byte_at(text, i - 2) == 0xC2) return i;
        if ((b == 0xA8 || b == 0xA9) && i >= 3 && byte_at(text, i - 2) == 0x80 && byte_at(text, i - 3) == 0xE2)
            return i;
    }
    return floor;
}

Lines::Lines(std::string_view text) : text_(text) {
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = find_line_end(text, from);
        starts_.push_back(from);
        ends_.push_back(end);
        const std::size_t b = boundary_length(text, end);
        if (b == 0) break;
        from = end + b;
    }
}

std::string_view Lines::operator[](std::size_t n) const { return text_.substr(starts_[n], ends_[n] - starts_[n]); }

std::size_t Lines::index_of(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

LiteralMatcher::LiteralMatcher(std::string needle) : needle_(std::move(needle)) {
    never_ = text::valid_utf8_prefix(needle_) != needle_.size() ||
             find_line_end(needle_, 0) != needle_.size();
}

bool LiteralMatcher::next(std::string_view text, std::size_t from, LineHit& hit) {
    if (never_ || from >= text.size()) return false;
    if (needle_.empty()) {
        hit = {from, find_line_end(text, from), from};
        return true;
    }
    const void* found = memmem(text.data() + from, text.size() - from, needle_.data(), needle_.size());
    if (!found) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // Both are valid UTF-8, so the occurrence starts and ends on character
    // boundaries; and it holds no line boundary, so it lies within one line.
    hit = {find_line_start(text, at, from), find_line_end(text, at + needle_.size()), at};
    return true;
}

RegexMatcher::RegexMatcher(const regex::Regex& regex) : regex_(regex) {
    has_byte_ = regex_.required_byte(byte_, either_case_);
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

bool RegexMatcher::next(std::string_view text, std::size_t from, LineHit& hit) {
    while (from < text.size()) {
        std::size_t begin = from, scan = from;
        if (has_byte_) {
            // Lines without the byte cannot match: skip them unsplit.
            scan = next_candidate(text, from);
            if (scan == text.size()) return false;
            begin = find_line_start(text, scan, from);
        }
        const std::size_t end = find_line_end(text, scan);
        const std::size_t match = regex_.find(text.substr(begin, end - begin));
        if (match != regex::Regex::npos) {
            hit = {begin, end, begin + match};
            return true;
        }
        const std::size_t b = boundary_length(text, end);
        if (b == 0) return false;
        from = end + b;
    }
    return false;
}

bool PageSink::take() {
    ++total_;
    if (skipped_ < request_.offset) {
        ++skipped_;
        return false;
    }
    return static_cast<std::int64_t>(matches_.size()) < request_.limit;
}

void search_lines(std::string_view text, std::string_view searched, LineMatcher& matcher, std::size_t file,
                  PageSink& sink) {
    std::optional<Lines> text_lines, searched_lines;
    const bool same = text.data() == searched.data() && text.size() == searched.size();
    LineHit hit;
    std::size_t from = 0;
    while (from < searched.size() && matcher.next(searched, from, hit)) {
        if (sink.take()) {
            if (!searched_lines) searched_lines.emplace(searched);
            if (!text_lines && !same) text_lines.emplace(text);
            const Lines& lines = same ? *searched_lines : *text_lines;
            const std::size_t n = searched_lines->index_of(hit.begin);
            PageMatch match{file, n + 1, text::code_points(searched.substr(hit.begin, hit.match - hit.begin)),
                            std::string(text::py_strip(lines[n])), {}, {}};
            const std::int64_t context = sink.request().context_lines;
            if (context > 0) {
                const auto k = static_cast<std::size_t>(context);
                for (std::size_t i = n > k ? n - k : 0; i < n; ++i) match.before.push_back({i + 1, std::string(lines[i])});
                for (std::size_t i = n + 1; i < lines.size() && i - n <= k; ++i)
                    match.after.push_back({i + 1, std::string(lines[i])});
            }
            sink.add(std::move(match));
        }
        const std::size_t b = boundary_length(searched, hit.end);
        if (b == 0) break;
        from = hit.end + b;
    }
}

}  // namespace dq::search
