// The reader of a repository root's files, in the process's confinement mode.
#include "host/root_reader.hpp"

#include <optional>
#include <string>

namespace dq::host {

std::unique_ptr<files::RootReader> root_reader(nb::handle root) {
    const std::string bytes = fs_bytes(root);
    const bool resolve = truthy(import_attr("dovra_quendel.storage.repository", "_CONFINE_BY_RESOLVING"));
    const auto way = resolve ? files::RootReader::Way::Resolve : files::RootReader::Way::Beneath;
    nb::gil_scoped_release unlocked;
    std::optional<std::string> real = files::resolve_root(bytes);
    if (!real) return nullptr;
    return std::make_unique<files::RootReader>(std::move(*real), way);
}

}  // namespace dq::host
