// Search keywords from a task text: whole words first, then the parts of CamelCase words.
//
// Lexical only, with the host's rules for lower case, whitespace and length:
//   extract_keywords("Fix the getUserName function in AuthService", upper)
//     == {"getusername", "function", "authservice", "get", "user", "name", "auth", "service"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dq::tessick {

// The host's test for an upper-case character (str.isupper of one character).
using IsUpper = bool (*)(char32_t);

// The parts of `word`: every upper-case character after the first begins a
// new part; letter case is kept. "JSONDecoder" -> J, S, O, N, Decoder.
std::vector<std::string> split_camel_case(std::string_view word, IsUpper is_upper);

// The keywords of `task`, lower case, each once, in order: the words of the
// lowered task that are not stop words and have three characters or more,
// then the lowered CamelCase parts of the task's words under the same rules.
std::vector<std::string> extract_keywords(std::string_view task, IsUpper is_upper);

}  // namespace dq::tessick
