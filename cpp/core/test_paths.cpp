// Test-file markers of the index's repository analyses.
#include "core/test_paths.hpp"

#include "core/unicode_lower.hpp"

#include <string>

namespace dq::paths {

bool is_test_path(std::string_view path) {
    static constexpr std::string_view kMarkers[] = {"test_",  "_test.", ".test.", "tests/", "test/",     "spec_",
                                                     "_spec.", ".spec.", "specs/", "spec/",  "__tests__/"};
    // Lower-casing first lets the markers match in any case: "src/Tests/x.py" becomes
    // "src/tests/x.py" and holds "tests/". The search is by plain substring, so "latest_x.py" also
    // holds "test_".
    const std::string lowered = text::py_lower(path);
    for (std::string_view marker : kMarkers) {
        if (lowered.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace dq::paths
