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
// may hold lone surrogates in their three-byte forms. Never throws for the
// text's sake: a style whose match would take more than 2^32 steps or the
// engine's heap limit (pathological texts of megabytes) gives no parameters
// and the other styles are still read.
std::vector<Parameter> extract_parameters(std::string_view docstring);

}  // namespace dq::tessick
