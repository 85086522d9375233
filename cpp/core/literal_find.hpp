// Finding a byte string in a text: a vector filter on two of its bytes, then a compare.
//
// The filter tests 16 positions at a time (SSE2, the x86-64 baseline) for
// the two needle bytes that are rarest in source text, so that few
// positions reach the full compare; other architectures test one position
// at a time. A search can also ignore the case of ASCII letters, for an
// ASCII needle given in lower case; it then stops at the first byte beyond
// ASCII as well, where the caller must look closer:
//   LiteralFind("def").find("x = 1\ndef f", 0) == 6
//   LiteralFind("todo", LiteralFind::AsciiCaseless).find("# ToDo", 0) == 2
//   LiteralFind("todo", LiteralFind::AsciiCaseless).find("é ToDo", 0) == 0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dq::search {

class LiteralFind {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    enum Case {
        Exact,          // every byte matches only itself
        AsciiCaseless,  // a lower-case ASCII letter of the needle matches either case;
                        // a byte beyond ASCII in the text ends the search
    };

    explicit LiteralFind(std::string needle, Case match = Exact);

    // Offset of the first occurrence that begins at or after `from`, or
    // npos; with AsciiCaseless, or of the first byte beyond ASCII at or after
    // `from` when that comes first. An empty needle is found at `from` (when
    // from <= text.size()).
    std::size_t find(std::string_view text, std::size_t from) const;

    const std::string& needle() const { return needle_; }

private:
    bool matches_at(const char* p) const;
    // The vector filter: what find() finds from `from` on, or npos with
    // `rest` set to where the one-at-a-time search must go on.
    template <bool Caseless>
    std::size_t filter(std::string_view text, std::size_t from, std::size_t& rest) const;

    std::string needle_;
    std::string fold_;  // per needle byte: 0x20 where either case matches
    bool caseless_ = false;
    std::size_t first_ = 0, second_ = 0;  // the probed positions, first_ < second_ (or both 0)
};

}  // namespace dq::search
