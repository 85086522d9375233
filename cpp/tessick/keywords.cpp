// Keyword extraction: stop words, the length rule and CamelCase splitting.
#include "tessick/keywords.hpp"

#include "core/text.hpp"
#include "core/unicode_lower.hpp"

#include <string_view>
#include <unordered_set>

namespace dq::tessick {
namespace {

// Function words and the verbs that describe a task rather than the code.
const std::unordered_set<std::string_view>& stop_words() {
    static const std::unordered_set<std::string_view> words = {
        "a", "above", "add", "after", "again", "all", "an", "and", "are", "as", "at", "be", "because",
        "been", "before", "being", "below", "between", "build", "but", "by", "can", "change", "could",
        "create", "did", "do", "does", "during", "each", "few", "fix", "for", "from", "further", "had",
        "has", "have", "here", "how", "if", "implement", "in", "into", "is", "just", "make", "may",
        "might", "modify", "more", "most", "must", "need", "no", "nor", "not", "of", "on", "once",
        "only", "or", "other", "own", "same", "shall", "should", "so", "some", "such", "than", "the",
        "then", "there", "through", "to", "too", "under", "until", "update", "very", "was", "were",
        "when", "where", "while", "why", "will", "with", "would"};
    return words;
}

// Length counts code points, not bytes: "été" has three and passes, while "fix" has three but is a
// stop word. The caller passes text already lowered, since every stop word is lower case.
bool is_keyword(std::string_view lowered) {
    return text::code_points(lowered) > 2 && !stop_words().contains(lowered);
}

// Appends `word` unless it was taken before.
void add_once(std::vector<std::string>& out, std::unordered_set<std::string>& seen, std::string word) {
    if (seen.insert(word).second) out.push_back(std::move(word));
}

}  // namespace

// Walks the bytes one code point at a time and copies each code point's own bytes, so a multi-byte
// character is never cut. An upper-case character starts a new part only when one is under way, so
// a leading capital stays with its part: "getUserName" gives get, User, Name.
std::vector<std::string> split_camel_case(std::string_view word, IsUpper is_upper) {
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t at = i;
        const char32_t c = text::next_code_point(word, i);
        if (is_upper(c) && !current.empty()) parts.push_back(std::move(current)), current.clear();
        current.append(word.substr(at, i - at));
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Both passes share `seen`, so a CamelCase part equal to an earlier whole word is not repeated,
// and the whole words keep their place at the front.
std::vector<std::string> extract_keywords(std::string_view task, IsUpper is_upper) {
    std::vector<std::string> keywords;
    std::unordered_set<std::string> seen;
    const std::string lowered = text::py_lower(task);
    for (std::string_view word : text::py_split(lowered)) {
        if (is_keyword(word)) add_once(keywords, seen, std::string(word));
    }
    // This pass splits the original task, because lowering it first would erase the capitals that
    // mark the parts; single letters such as the J of "JSONDecoder" then fall to the length rule.
    for (std::string_view word : text::py_split(task)) {
        for (const std::string& part : split_camel_case(word, is_upper)) {
            std::string lower = text::py_lower(part);
            if (is_keyword(lower)) add_once(keywords, seen, std::move(lower));
        }
    }
    return keywords;
}

}  // namespace dq::tessick
