// The context builder's own rule for paths that name test code.
#pragma once

#include <string_view>

namespace dq::tessick {

// Whether `path` (a repository path, any letter case) names test code: one
// of fourteen markers ("/tests/", "\test\", ".spec.", "_test.", "test\" ...)
// occurs in the lowered path, or the lowered path begins with a marker
// stripped of its leading separators. Both separators count on every host:
//   is_test_code_path("tests/conftest.py") == true; is_test_code_path("src/test_utils.py") == false
bool is_test_code_path(std::string_view path);

}  // namespace dq::tessick
