// Time specs ("7d", "24h", "30m", "2w" or an ISO date), read with the host's datetime.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace dq::vornish {

namespace nb = nanobind;

// Looks up the host's datetime and timedelta; called once at load.
void init_time_spec();

// The start of the period as a datetime: now minus N days / hours / minutes
// / weeks for a text ending in d, h, m or w (N read by int(), whose
// ValueError propagates), else datetime.fromisoformat(since), else now
// minus 7 days. OverflowError for a start outside the datetime range.
//   parse_time_spec("2024-01-15") == datetime(2024, 1, 15)
nb::object parse_time_spec(nb::str since);

// "--since=" and the start of the period as "%Y-%m-%d %H:%M:%S" in local
// wall-clock time, which is how git reads a time without an offset: a value
// with an offset is first converted to the host's local time.
std::string git_since_argument(nb::str since);

}  // namespace dq::vornish
