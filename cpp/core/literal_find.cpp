// Substring search with a two-byte vector filter.
#include "core/literal_find.hpp"

#include "core/utf8_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dq::search {
namespace {

// Bytes of source text from the most frequent down (counted over a large
// body of Python code; other languages differ little at the top). Bytes
// that are not listed are rarer than all that are.
constexpr std::string_view kCommonBytes =
    " estaronil\nfcd._()pu,'mh\"g=b:0xEyTwk1-I#vAN2RLS\\Cq][OPFD3>M4";

// How common byte b is, taken together with its other case when the
// needle accepts both: higher is more common.
int commonness(unsigned char b, bool either_case) {
    const auto rank = [](unsigned char c) {
        const std::size_t at = kCommonBytes.find(static_cast<char>(c));
        return at == std::string_view::npos ? 0 : static_cast<int>(kCommonBytes.size() - at);
    };
    return either_case ? std::max(rank(b), rank(b & ~0x20)) : rank(b);
}

}  // namespace

LiteralFind::LiteralFind(std::string needle, Case match)
    : needle_(std::move(needle)), fold_(needle_.size(), '\0'), caseless_(match == AsciiCaseless) {
    const std::size_t m = needle_.size();
    if (caseless_)
        for (std::size_t k = 0; k < m; ++k)
            if (needle_[k] >= 'a' && needle_[k] <= 'z') fold_[k] = 0x20;
    if (m < 2) return;
    // Each position that passes the filter costs a full compare: probe the
    // rarest byte, and the rarest other one that is not its neighbour
    // (neighbours come in common pairs: "od", "se") when there is one.
    const auto score = [&](std::size_t k) { return commonness(static_cast<unsigned char>(needle_[k]), fold_[k]); };
    std::size_t rarest = 0;
    for (std::size_t k = 1; k < m; ++k)
        if (score(k) < score(rarest)) rarest = k;
    std::size_t other = m;
    for (const std::size_t apart : {std::size_t{2}, std::size_t{1}}) {
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t distance = k > rarest ? k - rarest : rarest - k;
            if (distance >= apart && (other == m || score(k) < score(other))) other = k;
        }
        if (other < m) break;
    }
    first_ = std::min(rarest, other);
    second_ = std::max(rarest, other);
}

bool LiteralFind::matches_at(const char* p) const {
    const std::size_t m = needle_.size();
    if (!caseless_) return std::memcmp(p, needle_.data(), m) == 0;
    // Eight (or four) bytes at a time, the last group overlapping the one
    // before it, so that nothing is read past the candidate.
    const auto same = [&](std::size_t k, auto word) {
        decltype(word) h, f, n;
        std::memcpy(&h, p + k, sizeof h);
        std::memcpy(&f, fold_.data() + k, sizeof f);
        std::memcpy(&n, needle_.data() + k, sizeof n);
        return (h | f) == n;
    };
    if (m >= 8) {
        for (std::size_t k = 0; k + 8 < m; k += 8)
            if (!same(k, uint64_t{})) return false;
        return same(m - 8, uint64_t{});
    }
    if (m >= 4) return same(0, uint32_t{}) && same(m - 4, uint32_t{});
    for (std::size_t k = 0; k < m; ++k)
        if (static_cast<char>(p[k] | fold_[k]) != needle_[k]) return false;
    return true;
}

#if defined(__SSE2__)
template <bool Caseless>
std::size_t LiteralFind::filter(std::string_view text, std::size_t from, std::size_t& rest) const {
    const std::size_t n = text.size(), m = needle_.size(), first = first_, second = second_;
    std::size_t i = from;
    const char* h = text.data();
    const __m128i want_first = _mm_set1_epi8(needle_[first]), want_second = _mm_set1_epi8(needle_[second]);
    const __m128i or_first = _mm_set1_epi8(fold_[first]), or_second = _mm_set1_epi8(fold_[second]);
    // A bit for each of the sixteen starts from `at` whose probed bytes fit;
    // `wide` gets a bit for each byte beyond ASCII from at + first on.
    const auto block = [&](std::size_t at, unsigned& wide) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + first));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + second));
        if constexpr (Caseless) {
            wide = static_cast<unsigned>(_mm_movemask_epi8(a));
            a = _mm_or_si128(a, or_first);
            b = _mm_or_si128(b, or_second);
        }
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
    };
    // What find() finds among the starts of `bits` from `at`, or npos: the
    // first that holds the needle, or the first byte beyond ASCII (a start
    // past it would cover it, so cannot match).
    const auto settle = [&](std::size_t at, unsigned bits, unsigned wide) {
        const std::size_t limit = wide ? at + first + static_cast<std::size_t>(__builtin_ctz(wide)) : npos;
        for (; bits; bits &= bits - 1) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(bits));
            if (start >= limit || start + m > n) break;
            if (matches_at(h + start)) return start;
        }
        return limit;
    };
    // Blocks cover the bytes from i + first on: the few before them are
    // looked at first (no occurrence can end before one of them).
    if constexpr (Caseless) {
        if (const std::size_t q = text::first_non_ascii(text.substr(0, std::min(n, i + first)), i); q != npos)
            return q;
    }
    // Two blocks per round, so that the common round (no candidate) takes
    // one branch per 32 starts; every load stays within the text. The scan
    // calls nothing, so that its constants stay in registers.
    while (i + second + 32 <= n) {
        unsigned bits = 0, wide = 0;
        for (; i + second + 32 <= n; i += 32) {
            unsigned wide_low = 0, wide_high = 0;
            bits = block(i, wide_low) | (block(i + 16, wide_high) << 16);
            wide = wide_low | (wide_high << 16);
            if (bits | wide) break;
        }
        if ((bits | wide) == 0) break;
        if (const std::size_t found = settle(i, bits, wide); found != npos) return found;
        i += 32;
    }
    for (; i + second + 16 <= n; i += 16) {
        unsigned wide = 0;
        const unsigned bits = block(i, wide);
        if (const std::size_t found = settle(i, bits, wide); found != npos) return found;
    }
    rest = i;
    return npos;
}
#endif

std::size_t LiteralFind::find(std::string_view text, std::size_t from) const {
    const std::size_t m = needle_.size(), n = text.size();
    if (from > n) return npos;
    if (m == 0) return from;
    std::size_t i = from;
#if defined(__SSE2__)
    if (const std::size_t found = caseless_ ? filter<true>(text, from, i) : filter<false>(text, from, i);
        found != npos)
        return found;
#endif
    const char* h = text.data();
    for (; i + m <= n; ++i) {
        if (caseless_ && static_cast<unsigned char>(h[i]) >= 0x80) return i;
        if (matches_at(h + i)) return i;
    }
    return caseless_ ? text::first_non_ascii(text, i) : npos;
}

}  // namespace dq::search
