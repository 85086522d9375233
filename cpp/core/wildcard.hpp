// Shell-style wildcard matching by exactly the rules of the host's fnmatch.fnmatchcase.
//
// Pattern and text are UTF-8 (lone surrogates in their three-byte form are
// fine) and are compared code point by code point, with no case folding and
// no special path separator: "*" matches any run, "/" included; "?" one code
// point; "[...]" a set, with "!" for negation and a-z ranges; every other
// character, "." and "\" included, only itself. Sets follow the host's
// spelling quirks too (a "]" right after "[" or "[!" is a member, an empty
// range drops its two ends, a "[" without a closing "]" is literal).
//   Pattern("src/*.py").matches("src/a/b.py") == true
//   Pattern("[!a-c]?").matches("dx") == true
// A match costs at most len(pattern) * len(text) steps: a failed attempt goes
// back to the latest star only, never tries stars in combination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dq::wildcard {

class Pattern {
public:
    // Compiles `pattern`; never fails: every text is a pattern.
    explicit Pattern(std::string_view pattern);

    // Whether the whole of `text` matches the pattern.
    bool matches(std::string_view text) const;

private:
    enum class Kind : std::uint8_t { literal, any, set, star };
    struct Token {
        Kind kind;
        char32_t ch = 0;         // literal: the code point
        std::uint32_t set = 0;   // set: index into sets_
    };
    struct Set {
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // members as [lo, hi]
        bool contains(char32_t c) const;
    };

    void add_set(std::u32string_view stuff);
    bool token_matches(const Token& token, char32_t c) const;

    std::vector<Token> tokens_;
    std::vector<Set> sets_;
    bool never_ = false;  // a set with no members at all: nothing matches
};

// The error text of a file pattern with malformed brackets, or nullopt.
// Checked in this order: a "]" while no "[" is open ("INVALID_PATTERN:
// Unmatched ']' at position " and its 0-based code point index), a "[" still
// open at the end ("INVALID_PATTERN: Unclosed '[' in pattern"), and the text
// "[]" anywhere ("INVALID_PATTERN: Empty character class '[]'").
//   validate_brackets("a]b[") == "INVALID_PATTERN: Unmatched ']' at position 1"
std::optional<std::string> validate_brackets(std::string_view pattern);

}  // namespace dq::wildcard
