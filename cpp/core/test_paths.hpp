// The index's rule for telling test files by their path.
#pragma once

#include <string_view>

namespace dq::paths {

// Whether `path`, lower-cased (str.lower()), holds one of the markers
// "test_", "_test.", ".test.", "tests/", "test/", "spec_", "_spec.",
// ".spec.", "specs/", "spec/", "__tests__/" anywhere. The path is taken as it
// is: markers with "/" match forward slashes only.
//   is_test_path("src/Tests/x.py") == true; is_test_path("FooTest.java") == false
// Never fails.
bool is_test_path(std::string_view path);

}  // namespace dq::paths
