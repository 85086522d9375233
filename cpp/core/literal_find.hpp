// Finding a byte string in a text: a vector filter on two of its bytes, then a compare.
//
// The filter tests 16 positions at a time (SSE2, the x86-64 baseline) for
// the two needle bytes that are rarest in source text, so that few
// positions reach the full compare; other architectures test one position
// at a time. The search can ignore the case of ASCII letters, for a needle
// given in lower case:
//   LiteralFind("def").find("x = 1\ndef f", 0) == 6
//   LiteralFind("todo", true).find("# ToDo", 0) == 2
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dq::search {

class LiteralFind {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // `needle` is the text to find; with `ascii_caseless`, each lower-case
    // ASCII letter of it also matches its upper-case form (other bytes,
    // upper-case letters included, match only themselves).
    explicit LiteralFind(std::string needle, bool ascii_caseless = false);

    // Offset of the first occurrence that begins at or after `from`, or
    // npos. An empty needle is found at `from` (when from <= text.size()).
    std::size_t find(std::string_view text, std::size_t from) const;

    const std::string& needle() const { return needle_; }

private:
    bool matches_at(const char* p) const;
    // The vector filter: the first occurrence from `i` on, or npos with `i`
    // moved to where the one-at-a-time search must go on.
    template <bool Fold>
    std::size_t filter(std::string_view text, std::size_t& i) const;

    std::string needle_;
    std::string fold_;  // per needle byte: 0x20 where either case matches
    std::size_t first_ = 0, second_ = 0;  // the probed positions, first_ < second_ (or both 0)
};

// Offset of the first byte of 0x80 or above at or after `from`, or npos.
std::size_t find_non_ascii(std::string_view text, std::size_t from);

}  // namespace dq::search
