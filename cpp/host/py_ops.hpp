// The host's operators on objects whose types the caller does not fix: comparison, addition, slicing.
//
// Arguments such as limits, offsets and thresholds travel as the objects the
// caller passed, so that every operator behaves, and fails, as the host's:
//   compare(score, threshold, Py_GE); slice(groups, offset, add(offset, limit))
#pragma once

#include "host/py.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

namespace dq::host {

namespace nb = nanobind;

// a <op> b as a truth value (op is Py_LT, Py_GE, ...).
bool compare(nb::handle a, nb::handle b, int op);

// a + b.
nb::object add(nb::handle a, nb::handle b);

// seq[start:stop]; a null handle stands for an omitted bound.
nb::object slice(nb::handle seq, nb::handle start, nb::handle stop);

// offset + length < total: whether a paged list goes on past the page of
// `length` items (or of `limit` places) that starts at `offset`. Every paged
// answer's "has_more" and "truncated" facts are worked out here or by
// list_page, so they all take the host's arithmetic:
//   more_after(offset, nb::int_(len(page)), total)
bool more_after(nb::handle offset, nb::handle length, nb::handle total);

// The value of an int (bool included) or float as a double when the double
// equals it exactly (ints up to 2**53 in size), so that native arithmetic on
// it gives the host's result; nothing for any other object.
std::optional<double> exact_double(nb::handle number);

// The value of an exact int (not a bool or other subclass) within 64 bits;
// nothing for any other object. Runs no host code.
std::optional<std::int64_t> exact_int64(nb::handle number);

}  // namespace dq::host
