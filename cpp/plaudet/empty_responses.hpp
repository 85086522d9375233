// The answers the MCP tools give while no repository is open.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::plaudet {

namespace nb = nanobind;

// EMPTY_TOOL_RESPONSES: tool name -> its answer (32 entries, fixed order,
// every list and map a distinct object). Built on the first call, which the
// module makes at load; later calls return the same dict, which lives until
// the process ends.
nb::dict empty_tool_responses();

// A copy of the tool's entry whose lists and dicts are new at every level
// (a caller may fill them without touching the table or later answers), or
// {"error": "Repository not initialized"} for a name without one. The name
// is matched exactly; an unhashable name raises TypeError.
nb::dict get_empty_response(nb::handle tool_name);

}  // namespace dq::plaudet
