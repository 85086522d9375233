// Structural likeness of two symbols: the measures behind similar-symbol and duplicate-code search.
//
// Texts are UTF-8 as host::utf8 makes them (lone surrogates as their
// three-byte forms); every measure counts code points as the host's str does.
//   name_similarity("getUser", "get_user") == 6.0 / 7
//   extract_params("def foo(x: int, y: str)") == {"int", "str"}
//   param_count("(a: Callable[[int], str], b: Dict[str, int])") == 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dq::similarity {

// The distinct characters of str.lower() of `name`, sorted.
std::vector<char32_t> lowered_chars(std::string_view name);

// common / (size1 + size2 - common): the Jaccard index of two sets of these
// sizes that share `common` members; 0.0 when both are empty.
double overlap_ratio(std::size_t common, std::size_t size1, std::size_t size2);

// The largest overlap_ratio that two sets of these sizes can have (the
// smaller inside the larger): min / max, 0.0 when either is empty.
double overlap_ceiling(std::size_t size1, std::size_t size2);

// |a ∩ b| / |a ∪ b| of two sorted, duplicate-free lists; 0.0 when both are
// empty.
template <class T>
double jaccard(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t common = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++common, ++i, ++j;
        }
    }
    return overlap_ratio(common, a.size(), b.size());
}

// The distinct characters of str.lower() of a name, held as a bit set when
// they are all ASCII, so that two names are compared by a population count:
//   jaccard(LoweredChars("getUser"), LoweredChars("get_user")) == 6.0 / 7
class LoweredChars {
public:
    explicit LoweredChars(std::string_view name);

    std::size_t size() const { return chars_.size(); }

    // jaccard of the two sorted character lists, computed from the same counts.
    friend double jaccard(const LoweredChars& a, const LoweredChars& b);

private:
    std::vector<char32_t> chars_;  // sorted, distinct
    bool ascii_ = true;            // every character below 128: `bits_` holds them all
    std::uint64_t bits_[2] = {0, 0};
};

double jaccard(const LoweredChars& a, const LoweredChars& b);

// 1.0 for equal names; otherwise the Jaccard index of their lowered
// character sets (order and repetition play no part).
double name_similarity(std::string_view name1, std::string_view name2);

// The parameter entries of a signature: the text inside the first "(...)"
// whose ")" comes before the next line feed (as the host's `\((.*?)\)`
// finds it), cut at every ",", each piece trimmed and reduced to what
// follows its last ":". Empty when there is no such pair or only white
// space between them.
std::vector<std::string> extract_params(std::string_view signature);

// Equal entries at equal positions over the longer list's length; 1.0 when
// both lists are empty, 0.5 when one is.
double params_similarity(const std::vector<std::string>& params1, const std::vector<std::string>& params2);

// params_similarity of the two signatures' extract_params.
double signature_similarity(std::string_view sig1, std::string_view sig2);

// The number of top-level parameters of the first bracketed list that
// opens with "(": 0 when there is none, it never closes, or it holds only
// white space. "(", "[" and "{" share one depth counter (unmatched by kind);
// inside the list "<" and ">" count too, and only commas at depth 0 count.
std::size_t param_count(std::string_view signature);

// min(span1, span2) / max(span1, span2), the size term's ratio of two
// positive spans.
double span_ratio(double span1, double span2);

// The largest params_similarity of two parameter lists of these lengths
// (every position of the shorter one matching): 1.0 when both are empty,
// 0.5 when one is, else shorter / longer.
double params_similarity_ceiling(std::size_t count1, std::size_t count2);

// The weighted sum, added in this order: 0.3 name, then 0.3 signature when
// both signatures are present, else 0.2 size ratio when both spans are
// positive, else nothing; then 0.4 edge pattern. Each product and each sum
// is rounded once (no fused multiply-add), so the sum never decreases when
// a term grows: terms replaced by upper bounds give an upper bound.
double weighted_score(double name, std::optional<double> signature, std::optional<double> size_ratio, double edges);

}  // namespace dq::similarity
