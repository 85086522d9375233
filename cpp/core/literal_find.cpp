// Substring search with a two-byte vector filter.
#include "core/literal_find.hpp"

#include <algorithm>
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

LiteralFind::LiteralFind(std::string needle, bool ascii_caseless) : needle_(std::move(needle)) {
    const std::size_t m = needle_.size();
    if (ascii_caseless) {
        fold_.assign(m, '\0');
        for (std::size_t k = 0; k < m; ++k)
            if (needle_[k] >= 'a' && needle_[k] <= 'z') fold_[k] = 0x20;
    }
    if (m < 2) return;
    // Probe the two rarest positions: each position that passes the filter
    // costs a full compare.
    const auto score = [&](std::size_t k) {
        return commonness(static_cast<unsigned char>(needle_[k]), !fold_.empty() && fold_[k]);
    };
    std::size_t rarest = 0;
    for (std::size_t k = 1; k < m; ++k)
        if (score(k) < score(rarest)) rarest = k;
    std::size_t other = rarest == 0 ? 1 : 0;
    for (std::size_t k = 0; k < m; ++k)
        if (k != rarest && score(k) < score(other)) other = k;
    first_ = std::min(rarest, other);
    second_ = std::max(rarest, other);
}

bool LiteralFind::matches_at(const char* p) const {
    if (fold_.empty()) return std::memcmp(p, needle_.data(), needle_.size()) == 0;
    for (std::size_t k = 0; k < needle_.size(); ++k)
        if (static_cast<char>(p[k] | fold_[k]) != needle_[k]) return false;
    return true;
}

#if defined(__SSE2__)
template <bool Fold>
std::size_t LiteralFind::filter(std::string_view text, std::size_t& i) const {
    const char* h = text.data();
    const std::size_t n = text.size(), m = needle_.size();
    const __m128i want_first = _mm_set1_epi8(needle_[first_]), want_second = _mm_set1_epi8(needle_[second_]);
    const __m128i or_first = _mm_set1_epi8(Fold ? fold_[first_] : 0);
    const __m128i or_second = _mm_set1_epi8(Fold ? fold_[second_] : 0);
    // A bit for each of the sixteen starts from `at` whose probed bytes fit.
    const auto probe = [&](std::size_t at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + first_));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + second_));
        if constexpr (Fold) {
            a = _mm_or_si128(a, or_first);
            b = _mm_or_si128(b, or_second);
        }
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
    };
    // The first start among the bits that holds the needle, or npos.
    const auto verify = [&](std::size_t at, unsigned bits) {
        for (; bits; bits &= bits - 1) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(bits));
            if (start + m > n) break;
            if (matches_at(h + start)) return start;
        }
        return npos;
    };
    // Two blocks per round, so that the common round (no candidate) takes
    // one branch per 32 starts; every load stays within the text.
    for (; i + second_ + 32 <= n; i += 32) {
        const unsigned bits = probe(i) | (probe(i + 16) << 16);
        if (bits == 0) continue;
        if (const std::size_t found = verify(i, bits); found != npos) return found;
    }
    for (; i + second_ + 16 <= n; i += 16) {
        if (const std::size_t found = verify(i, probe(i)); found != npos) return found;
    }
    return npos;
}
#endif

std::size_t LiteralFind::find(std::string_view text, std::size_t from) const {
    const std::size_t m = needle_.size(), n = text.size();
    if (from > n || n - from < m) return npos;
    if (m == 0) return from;
    std::size_t i = from;
#if defined(__SSE2__)
    if (const std::size_t found = fold_.empty() ? filter<false>(text, i) : filter<true>(text, i); found != npos)
        return found;
#endif
    const char* h = text.data();
    for (; i + m <= n; ++i)
        if (matches_at(h + i)) return i;
    return npos;
}

std::size_t find_non_ascii(std::string_view text, std::size_t from) {
    const std::size_t n = text.size();
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i))));
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
    return std::string_view::npos;
}

}  // namespace dq::search
