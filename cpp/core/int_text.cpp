// The ASCII fast path of the host's base-10 int().
#include "core/int_text.hpp"

#include "core/text.hpp"

namespace dq::text {

std::optional<std::int64_t> parse_int_ascii(std::string_view text) {
    text = py_strip(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number: its range holds INT64_MIN.
    std::int64_t value = 0;
    bool after_digit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            if (!after_digit) return std::nullopt;
            after_digit = false;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
        after_digit = true;
    }
    if (!after_digit) return std::nullopt;  // empty, or a trailing underscore
    if (negative) return value;
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

}  // namespace dq::text
