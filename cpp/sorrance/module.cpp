// Module `sorrance`: the descriptions of the MCP tools, for AI agents.
#include "sorrance/tool_description.hpp"

#include <nanobind/nanobind.h>

namespace nb = nanobind;
using namespace nb::literals;

// The module exposes the ToolDescription class, one constant per tool with the SORRANCE table, and
// three lookup functions.
NB_MODULE(sorrance, m) {
    using namespace dq::sorrance;
    m.doc() = "Extended tool descriptions that tell AI agents why, when and how to use each MCP tool.";

    // Created first, because the tool table is built from this class.
    nb::object tool_description = make_tool_description_class("dovra_quendel.sorrance");
    m.attr("ToolDescription") = tool_description;
    // One constant per tool (INDEX_STATUS, ...), then the table of them all.
    m.attr("SORRANCE") = make_tool_table(m, tool_description);
    use_table_of(m);

    // .none() lets None reach the function instead of being rejected by nanobind's argument check.
    // nb::sig replaces the generated signature text with the given one.
    m.def("get_tool_description", &get_tool_description, "tool_name"_a.none(),
          nb::sig("def get_tool_description(tool_name: str) -> ToolDescription | None"),
          "The record of a tool, or None for a name the table does not hold.");
    m.def("get_full_description", &get_full_description, "tool_name"_a.none(),
          nb::sig("def get_full_description(tool_name: str) -> str"),
          "The full description of a tool, or an empty string.");
    m.def("get_annotations", &get_annotations, "tool_name"_a.none(),
          nb::sig("def get_annotations(tool_name: str) -> dict[str, str]"),
          "The annotations of a tool (a new dict), or an empty dict.");
}
