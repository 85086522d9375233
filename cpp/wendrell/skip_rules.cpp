// Name rules and the walk over a path's parts.
#include "wendrell/skip_rules.hpp"

namespace dq::wendrell {

bool skip_by_name(std::string_view dirname) {
    if (dirname.starts_with('.') && !is_member(kAllowedHiddenDirs, dirname)) return true;
    if (dirname.starts_with("__") || dirname.ends_with("__")) return true;
    return dirname.ends_with(".egg-info");
}

bool skip_parts(const paths::PathParts& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The parent's last name is the part before, or empty when that part
        // is the anchor (a path of a root alone has no name).
        auto parent_is_github = [&] {
            if (i == 0 || (i == 1 && !parts.anchor.empty())) return false;
            return parts[i - 1] == kGithub;
        };
        if (skip_directory(parts[i], parent_is_github)) return true;
    }
    return false;
}

}  // namespace dq::wendrell
