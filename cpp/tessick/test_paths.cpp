// Test-path markers of the context builder, tried in a fixed order.
#include "tessick/test_paths.hpp"

#include "core/unicode_lower.hpp"

#include <string>

namespace dq::tessick {
namespace {

// The last two markers have no leading separator, so they match anywhere in the path; for example,
// "mytests\a.py" contains "tests\".
constexpr std::string_view kMarkers[] = {
    "/tests/", "/test/", "\\tests\\", "\\test\\", "/spec/", "\\spec\\", "/__tests__/", "\\__tests__\\",
    ".test.", ".spec.", "_test.", "_spec.", "tests\\", "test\\"};

// "/tests/" becomes "tests/", so a path beginning "tests/" counts as test code. A marker with no
// leading separator is returned unchanged.
std::string_view without_leading_separators(std::string_view marker) {
    const std::size_t begin = marker.find_first_not_of("/\\");
    return begin == std::string_view::npos ? std::string_view() : marker.substr(begin);
}

}  // namespace

bool is_test_code_path(std::string_view path) {
    // The path is lowered with the host's rules, so the markers match in any letter case.
    const std::string lowered = text::py_lower(path);
    const std::string_view p = lowered;
    for (std::string_view marker : kMarkers) {
        if (p.find(marker) != std::string_view::npos || p.starts_with(without_leading_separators(marker))) return true;
    }
    return false;
}

}  // namespace dq::tessick
