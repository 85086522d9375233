// Base-10 integers in text, read the way the host's int() reads them.
//
//   parse_int_ascii(" +1_000 ") == 1000;  parse_int_ascii("1.5") == std::nullopt
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dq::text {

// The value of `text` when it is an int() literal made of ASCII digits:
// Python white space around it, one optional sign, digits with single
// underscores between them. nullopt for every other text, including forms
// the host still accepts (digits of other scripts, values beyond 64 bits),
// so a caller that gets nullopt asks the host for the verdict.
std::optional<std::int64_t> parse_int_ascii(std::string_view text);

}  // namespace dq::text
