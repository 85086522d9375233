// The rows of the tool description table, as data compiled into the module.
#pragma once

#include <span>
#include <string_view>

namespace dq::sorrance {

// One tool: its MCP name and the five texts of its description, in field
// order. Every text is non-empty; the constant name is the tool name in
// upper case.
struct ToolRow {
    std::string_view name;
    std::string_view short_text;
    std::string_view why;
    std::string_view when;
    std::string_view prefer_over;
    std::string_view how;
};

// The 36 rows in publication order (index_status first, build_doc_pack last).
std::span<const ToolRow> tool_rows();

}  // namespace dq::sorrance
