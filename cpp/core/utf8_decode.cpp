// UTF-8 validation and replacement of ill-formed subparts.
#include "core/utf8_decode.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dq::text {
namespace {

// Checks the sequence that starts at bytes[i] (a byte of 0x80 or more).
// Returns its length when it is well formed; otherwise sets `bad` to the
// length of its maximal ill-formed subpart (at least 1) and returns 0.
std::size_t sequence(std::string_view bytes, std::size_t i, std::size_t& bad) {
    const auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(bytes[k]); };
    const unsigned b0 = at(i);
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // E0 needs a second byte of A0 or above, which rejects overlong three-byte forms. ED stops
        // at 9F, which excludes the surrogates; for ED A0 80 this fails at k = 1, and A0 and 80
        // then fail alone, giving three U+FFFD.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        // F0 from 90 rejects overlong four-byte forms, and F4 up to 8F keeps the result at most
        // U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and a lone continuation byte start no sequence, so the subpart is one
        // byte.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const bool ok = i + k < bytes.size() && (k == 1 ? at(i + k) >= lo && at(i + k) <= hi
                                                        : (at(i + k) & 0xC0) == 0x80);
        if (!ok) {
            // The first k bytes were a valid start, so they form the maximal subpart. E2 80
            // followed by "b", or by the end of input, gives bad = 2 and one U+FFFD.
            bad = k;
            return 0;
        }
    }
    return len;
}

bool ascii_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

std::size_t first_non_ascii(std::string_view bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    std::size_t i = from;
#if defined(__SSE2__)
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    };
    // Four blocks per test: most text is ASCII throughout.
    for (; i + 64 <= n; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)), _mm_or_si128(load(i + 32), load(i + 48)));
        // A block with a high byte stops this loop, and the 16-byte loop below finds its exact
        // offset.
        if (_mm_movemask_epi8(any)) break;
    }
    for (; i + 16 <= n; i += 16) {
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(i)));
        // Bit j of the movemask is the high bit of byte j, so the lowest set bit marks the first
        // non-ASCII byte.
        if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
#endif
    while (i + 8 <= n && ascii_word(bytes.data() + i)) i += 8;
    for (; i < n; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
    return std::string_view::npos;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while ((i = first_non_ascii(bytes, i)) != std::string_view::npos) {
        std::size_t bad = 0;
        const std::size_t len = sequence(bytes, i, bad);
        // i is the first ill-formed sequence, so every byte before it is valid.
        if (len == 0) return i;
        i += len;
    }
    return n;
}

std::string_view decode_utf8_replace(std::string_view bytes, std::string& storage) {
    std::size_t i = valid_utf8_prefix(bytes);
    // All valid: the input view itself is returned and storage is left untouched.
    if (i == bytes.size()) return bytes;
    storage.clear();
    // Each U+FFFD is three bytes and may replace a single byte, so the output can be longer than
    // the input.
    storage.reserve(bytes.size() + 16);
    storage.append(bytes.substr(0, i));
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            storage.push_back(bytes[i++]);
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence(bytes, i, bad);
        if (len) {
            storage.append(bytes.substr(i, len));
            i += len;
        } else {
            storage.append("\xEF\xBF\xBD");
            // Skipping the whole maximal subpart makes one U+FFFD stand for all of it.
            i += bad;
        }
    }
    // The view points into storage, so it stays valid only while storage is unchanged.
    return storage;
}

}  // namespace dq::text
