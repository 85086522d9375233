// Python's full lower-case mapping with the Final_Sigma rule, over UTF-8.
#include "core/unicode_lower.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace dq::text {
namespace {

struct LowerPair {
    char32_t from;
    char32_t to;
};
struct LowerMulti {
    char32_t from;
    char32_t to[3];
    unsigned char size;
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "core/unicode_lower_table.inc"

constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t c) {
    const CodeRange* it = std::upper_bound(begin, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != begin && c <= (it - 1)->last;
}

bool case_ignorable(char32_t c) {
    return in_ranges(std::begin(kCaseIgnorable), std::end(kCaseIgnorable), c);
}

bool cased(char32_t c) { return in_ranges(std::begin(kCased), std::end(kCased), c); }

// Decodes the code point at text[i] (surrogate forms accepted); returns
// its length, or 0 for a byte that starts no sequence.
std::size_t decode(std::string_view text, std::size_t i, char32_t& c) {
    std::size_t next = i;
    c = next_code_point(text, next);
    return next - i == 1 && c >= 0x80 ? 0 : next - i;
}


// Steps i back over the code point that ends just before text[i] and
// returns it; an invalid byte counts as a character that is neither cased
// nor case-ignorable.
char32_t previous(std::string_view text, std::size_t& i) {
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    if (decode(text, start, c) == i - start) {
        i = start;
        return c;
    }
    --i;
    return 0xFFFF;  // a noncharacter: neither cased nor case-ignorable
}

// CPython's Final_Sigma test for the U+03A3 that spans text[at, after).
bool final_sigma(std::string_view text, std::size_t at, std::size_t after) {
    char32_t c = 0;
    std::size_t i = at;
    bool found = false;
    while (i > 0) {
        c = previous(text, i);
        if (!case_ignorable(c)) {
            found = true;
            break;
        }
    }
    if (!found || !cased(c)) return false;
    for (std::size_t j = after; j < text.size();) {
        std::size_t len = decode(text, j, c);
        if (len == 0) return true;  // an invalid byte is not cased
        if (!case_ignorable(c)) return !cased(c);
        j += len;
    }
    return true;
}

const std::array<char, 128> kAsciiLower = [] {
    std::array<char, 128> t{};
    for (int b = 0; b < 128; ++b) t[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    return t;
}();

}  // namespace

void append_py_lower(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (i + 8 <= text.size()) {
            // Most of a source text is ASCII: lower eight such bytes at once.
            uint64_t w;
            std::memcpy(&w, text.data() + i, sizeof w);
            if ((w & kHigh) == 0) {
                const uint64_t above_z = w + kOnes * (0x7F - 'Z');
                const uint64_t from_a = w + kOnes * (0x80 - 'A');
                w |= (from_a & ~above_z & kHigh) >> 2;
                char bytes[8];
                std::memcpy(bytes, &w, sizeof w);
                out.append(bytes, 8);
                i += 8;
                continue;
            }
        }
        const unsigned char b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(kAsciiLower[b0]);
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t len = decode(text, i, c);
        if (len == 0) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        if (c == kCapitalSigma) {
            append_code_point(final_sigma(text, i, i + len) ? kFinalSigma : kSmallSigma, out);
        } else if (auto it = std::lower_bound(std::begin(kLowerSingle), std::end(kLowerSingle), c,
                                              [](const LowerPair& p, char32_t v) { return p.from < v; });
                   it != std::end(kLowerSingle) && it->from == c) {
            append_code_point(it->to, out);
        } else if (auto m = std::find_if(std::begin(kLowerMulti), std::end(kLowerMulti),
                                         [c](const LowerMulti& p) { return p.from == c; });
                   m != std::end(kLowerMulti)) {
            for (unsigned k = 0; k < m->size; ++k) append_code_point(m->to[k], out);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
}

std::string py_lower(std::string_view text) {
    std::string out;
    append_py_lower(text, out);
    return out;
}

}  // namespace dq::text
