// Definitions: candidates in one statement, confidence from export, same file and same component.
#include "repository/definitions.hpp"

#include "host/py.hpp"
#include "host/py_ops.hpp"
#include "repository/files_store.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace dq::repository {

namespace {

// Columns 0 to 9 build the Symbol and column 10 is the file path. The ORDER BY is the tie order
// that the stable sort keeps.
constinit Text kCandidates{
    "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, "
    "s.signature, s.is_export, s.docstring, f.path FROM symbols s JOIN files f ON s.file_id = f.id "
    "WHERE s.name = ? ORDER BY s.is_export DESC, f.path"};

}  // namespace

nb::list find_definition(const Repository& repo, nb::handle name, nb::handle context_file) {
    nb::list results;
    nb::object rows = fetchall(repo, kCandidates, nb::make_tuple(name));
    // With no candidates, the context file is never looked up.
    if (!host::truthy(rows)) return results;

    const bool has_context = host::truthy(context_file);
    nb::object context_component = nb::none();
    if (has_context) {
        nb::object file = get_file_by_path(repo, context_file);
        // A context file that is not stored leaves the component None, so no candidate gets the
        // component bonus.
        if (!file.is_none()) context_component = host::attr<"component_id">(file);
    }
    // A falsy component_id, such as None or 0, also turns the component bonus off.
    const bool has_component = host::truthy(context_component);

    std::vector<std::pair<nb::object, double>> scored;
    for (nb::handle row : rows) {
        nb::object symbol = symbol_from_row(row_slice(row, 0, 10));
        nb::object file_path = row_item(row, 10);
        // Summed in this order, the doubles come out as the host's do
        // (0.5 + 0.3 + 0.15 is 0.9500000000000001).
        double confidence = 0.5;
        if (host::truthy(host::attr<"is_export">(symbol))) confidence += 0.2;
        if (has_context && host::equals(file_path, context_file)) confidence += 0.3;
        if (has_component) {
            // This costs one file lookup per candidate, and only when a context component is
            // known.
            nb::object file = get_file_by_id(repo, host::attr<"file_id">(symbol));
            if (!file.is_none() && host::equals(host::attr<"component_id">(file), context_component))
                confidence += 0.15;
        }
        // The largest sum is 0.5 + 0.2 + 0.3 + 0.15 = 1.15, which the cap brings down to 1.0.
        scored.emplace_back(std::move(symbol), std::min(confidence, 1.0));
    }

    // Descending by confidence only; equal confidences keep the statement's order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [symbol, confidence] : scored) results.append(nb::make_tuple(symbol, confidence));
    return results;
}

}  // namespace dq::repository
