// The host's round() of a float to a number of decimal places.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::host {

namespace nb = nanobind;

// round(value, ndigits) as the host computes it: the nearest multiple of
// 10**-ndigits to the exact binary value, an exact tie to the even digit.
// Returns the host's float.
//   py_round(0.1255, 3) -> 0.125 (the double lies below the tie)
nb::object py_round(double value, int ndigits);

}  // namespace dq::host
