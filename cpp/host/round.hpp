// The host's round() for floats, so that rounded scores equal the host's bit for bit.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::host {

namespace nb = nanobind;

// round(value, ndigits) as the host computes it (float.__round__: the
// nearest multiple of 10**-ndigits to the exact binary value, an exact tie
// to the even digit): py_round(0.125, 2) == 0.12, py_round(0.675, 2) == 0.68.
nb::float_ py_round(double value, int ndigits);

}  // namespace dq::host
