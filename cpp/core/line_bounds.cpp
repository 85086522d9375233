// Line boundaries under Python's line rules: finding, counting and walking back over lines.
#include "core/line_bounds.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dq::search {

namespace detail {

const std::array<unsigned char, 256> kBoundaryLead = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E}) t[b] = 1;
    t[0xC2] = 2;
    t[0xE2] = 3;
    return t;
}();

}  // namespace detail

namespace {

using detail::byte_at;
using detail::kBoundaryLead;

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

}  // namespace

std::size_t count_lines(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t n = 0, i = from;
    // `to` is a line start, so no boundary found before it reaches past it.
    // Blocks of 64 bytes: one bit per byte below 0x20 or beyond ASCII.
    for (; i + 4 * kBlock <= to; i += 4 * kBlock) {
        std::uint64_t bits = 0;
        for (unsigned k = 0; k < 4; ++k)
            bits |= static_cast<std::uint64_t>(special_bytes(text.data() + i + k * kBlock)) << (k * kBlock);
        for (; bits; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(bits));
            n += text[at] == '\n' ? 1 : other_boundary(text, at);
        }
    }
    for (; i < to; ++i) n += text[i] == '\n' ? 1 : other_boundary(text, i);
    return n;
}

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

}  // namespace dq::search
