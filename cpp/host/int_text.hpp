// Integers read from text at the Python boundary, exactly as the host's int(text) reads them.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

namespace dq::host {

namespace nb = nanobind;

// int(text) for UTF-8 text: the host's int object. Common ASCII forms are
// read natively; any other text goes to int() itself, which raises its own
// ValueError ("invalid literal for int() with base 10: ...") when malformed.
nb::object int_from_text(std::string_view text);

// The same value as a 64-bit integer; OverflowError when it does not fit.
std::int64_t int64_from_text(std::string_view text);

}  // namespace dq::host
