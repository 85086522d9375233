// The ToolDescription record, the SORRANCE table and the lookups by tool name.
#pragma once

#include <nanobind/nanobind.h>

namespace dq::sorrance {

namespace nb = nanobind;

// Makes ToolDescription with the host's dataclasses: frozen, five fields
// (short, why, when, prefer_over=None, how=None), equality and hash over
// them, and the computed properties `full` and `annotations`.
nb::object make_tool_description_class(const char* module_name);

// Builds one record per table row in table order, publishes each on `m`
// under its tool name in upper case, and returns the name -> record dict.
nb::dict make_tool_table(nb::module_ m, nb::handle tool_description);

// The lookups read the module's current SORRANCE at each call, so they
// need the module once, at load.
void use_table_of(nb::module_ m);

// SORRANCE.get(tool_name): the stored record itself, or None.
nb::object get_tool_description(nb::handle tool_name);

// The record's `full`, or "" for a name the table does not hold.
nb::object get_full_description(nb::handle tool_name);

// The record's `annotations` (a new dict), or a new empty dict.
nb::object get_annotations(nb::handle tool_name);

}  // namespace dq::sorrance
