// Documented parameters read from a docstring in three styles (Args sections, :param fields, @param tags).
//
// The patterns keep the host's regular-expression meanings: \s is the host's
// whitespace set, \w its letters, digits and underscore, $ the end or a
// final line feed. The first style to name a parameter wins:
//   extract_parameters("Args:\n    path (str): Where.\n") -> {path, "Where.", type "str"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dq::tessick {

struct Parameter {
    std::string name;
    std::string description;          // surrounding whitespace removed
    std::optional<std::string> type;  // only where the style gives one
};

// The parameters of `docstring` in the order found; empty when none. Text
// may hold lone surrogates in their three-byte forms. Throws
// regex::Error(TooCostly) only when a match needs more backtracking memory
// than the engine's heap limit (an argument section of some hundred
// thousand lines) or more than 2^32 steps.
std::vector<Parameter> extract_parameters(std::string_view docstring);

}  // namespace dq::tessick
