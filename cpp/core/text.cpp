// Code point decoding, counting and Python's whitespace set.
#include "core/text.hpp"

namespace dq::text {

char32_t next_code_point(std::string_view text, std::size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    std::size_t need;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        need = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
    } else {
        ++i;
        return b0;
    }
    // A sequence cut off by the end of the text decodes as its lead byte alone. For example, a
    // lone "\xC3" at the end gives 0xC3 and advances i by one.
    if (i + need >= text.size()) {
        ++i;
        return b0;
    }
    // The mask keeps only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three
    // and 0x07 for four. For "é" (C3 A9) this gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t c = b0 & (0x3F >> need);
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        // A byte that is not a continuation ends the attempt, and only the lead byte is consumed,
        // so the offending byte is read next as a character of its own.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return b0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += need + 1;
    return c;
}

void append_code_point(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Surrogates U+D800..U+DFFF fall in this branch and get ED A0 80..ED BF BF, which
        // next_code_point decodes back to the same value.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Each invalid byte counts as one code point, so "\xFFa" counts 2.
        next_code_point(text, i);
        ++n;
    }
    return n;
}

bool is_py_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    // No code point from 0x21 to 0x84 is whitespace, so most ASCII returns here without reaching
    // the longer list.
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Both ends found by walking forward: right for any bytes, but linear in the text.
std::string_view strip_forward(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_py_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        // end moves past every non-space character, so it ends up after the last one. A tail of
        // only spaces leaves it at begin, which gives an empty view.
        if (!is_py_space(next_code_point(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string_view py_strip(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_py_space(next_code_point(text, next))) break;
        begin = next;
    }
    // The end is found walking back, so a large text is not read whole.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // For "a \xC2\xA0", start lands on C2, decoding gives U+00A0 and next equals end, so the
        // space is stripped. The ' ' goes the same way, leaving "a".
        std::size_t next = start;
        const char32_t c = next_code_point(text, next);
        // Not one well-formed character: let the forward walk decide.
        if (next != end) return strip_forward(text.substr(begin, end - begin));
        if (!is_py_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view py_rstrip(std::string_view text) {
    // Everything up to the end of the last character that is not whitespace.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        // An empty text, or one of whitespace only, leaves end at 0 and yields an empty view.
        if (!is_py_space(next_code_point(text, i))) end = i;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> py_split(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means the scan is between words; otherwise begin holds the byte offset where the
    // current word started. Runs of several spaces therefore give no empty words.
    std::size_t begin = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const bool space = is_py_space(next_code_point(text, i));
        if (space && begin != std::string_view::npos) {
            words.push_back(text.substr(begin, at - begin));
            begin = std::string_view::npos;
        } else if (!space && begin == std::string_view::npos) {
            begin = at;
        }
    }
    // A word that runs to the end has no whitespace after it to close it, so it is added here.
    if (begin != std::string_view::npos) words.push_back(text.substr(begin));
    return words;
}

}  // namespace dq::text
