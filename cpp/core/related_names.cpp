// The naming rules of related files: test, source, configuration and companion names.
#include "core/related_names.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unicode_lower.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace dq::paths {

namespace {

// Matched against a Name's suffix exactly, case included, so only these spellings make a file a
// configuration candidate.
constexpr std::string_view kConfigSuffixes[] = {".json", ".yaml", ".yml", ".toml", ".ini", ".config"};

// The source file a test file's name points at: "test_x" -> "x", "XTests" -> "X", "XTest" -> "X".
bool base_name_of(std::string_view source_name, std::string_view& base) {
    // Only one marking is taken off, prefix first: "test_fooTest" gives "fooTest", and a stem that
    // is just "test_" or "Test" gives an empty base.
    if (source_name.starts_with("test_")) {
        base = source_name.substr(5);
    } else if (source_name.ends_with("Tests")) {
        base = source_name.substr(0, source_name.size() - 5);
    } else if (source_name.ends_with("Test")) {
        base = source_name.substr(0, source_name.size() - 4);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// `source_` and `base_name_` view into `text_`, which is declared and so initialised first; that
// is also why copying is deleted, as a copy would keep views into the old string.
NameRules::NameRules(std::string source, RelatedRules rules) : text_(std::move(source)), rules_(rules) {
    source_ = read_name(text_);
    // Filled here whatever the rules, since is_config_of_source reads the source's lowered stem
    // while read_name lowers it only under the test or config rule.
    source_.lowered_stem = text::py_lower(source_.stem);
    const std::string n(source_.stem);
    // Built from the stem as written, then lowered: for "Foo" the list is test_foo, foo_test,
    // foo.test, foo.spec, footests, footest, foo_tests; footests comes before footest, so a stem
    // "FooTests" is a whole-stem match at 0.9.
    test_patterns_ = {text::py_lower("test_" + n), text::py_lower(n + "_test"), text::py_lower(n + ".test"),
                      text::py_lower(n + ".spec"), text::py_lower(n + "Tests"), text::py_lower(n + "Test"),
                      text::py_lower(n + "_tests")};
    has_base_name_ = base_name_of(source_.stem, base_name_);
}

bool NameRules::is_source(std::string_view other) const { return normalize_path(other) == text_; }

NameRules::Name NameRules::read_name(std::string_view path) const {
    Name name;
    name.parts = split_path(path, host_path_flavour);
    const std::string_view file_name = name.parts.last_name();
    name.stem = name_stem(file_name);
    name.suffix = name_suffix(file_name);
    if (rules_.test || rules_.config) name.lowered_stem = text::py_lower(name.stem);
    return name;
}

Relation NameRules::by_test_names(const Name& other) const {
    Relation found;
    for (const std::string& pattern : test_patterns_) {
        if (text::contains(other.lowered_stem, pattern)) {
            found = {Relationship::test, other.lowered_stem == pattern ? 0.9 : 0.7};
            break;
        }
    }
    // Checked after the loop, so a source match replaces any test match found above.
    if (has_base_name_ && other.stem == base_name_) found = {Relationship::source, 0.9};
    return found;
}

bool NameRules::is_config_of_source(const Name& other) const {
    return std::find(std::begin(kConfigSuffixes), std::end(kConfigSuffixes), other.suffix) !=
               std::end(kConfigSuffixes) &&
           text::contains(other.lowered_stem, source_.lowered_stem);
}

bool NameRules::is_companion(const Name& other) const {
    return same_parent(source_.parts, other.parts, host_path_flavour) && source_.stem == other.stem &&
           source_.suffix != other.suffix;
}

}  // namespace dq::paths
