// Related files by name: how an indexed path relates to a given file through the names alone.
//
// The given file's name is read once; every other path is then judged by the
// rules in the host's order, a later rule replacing an earlier one:
//   NameRules rules("src/foo.py", {.test = true, .config = true, .companion = true});
//   rules.judge("tests/test_foo.py", no_imports) == Relation{Relationship::test, 0.9}
//   rules.judge("src/foo.pyi", no_imports)       == Relation{Relationship::companion, 0.6}
// Paths are UTF-8 (lone surrogates in their three-byte form) and split by
// the host's pure path rules; names compare exactly, lower-cased names as
// str.lower() gives them.
#pragma once

#include "core/path_parts.hpp"

#include <array>
#include <string>
#include <string_view>

namespace dq::paths {

enum class Relationship { none, test, source, imports, config, companion };

struct Relation {
    Relationship relationship = Relationship::none;
    double confidence = 0.0;

    bool operator==(const Relation&) const = default;
};

// The rules that are asked; each is off unless set.
struct RelatedRules {
    bool test = false;
    bool imports = false;
    bool config = false;
    bool companion = false;
};

class NameRules {
public:
    // `source` is the given file's path in its stored (normalised) form.
    NameRules(std::string source, RelatedRules rules);
    NameRules(const NameRules&) = delete;
    NameRules& operator=(const NameRules&) = delete;

    const RelatedRules& rules() const { return rules_; }

    // Whether `other` is the given file itself, however it was stored: its
    // normalised form is the source.
    bool is_source(std::string_view other) const;

    // How the indexed path `other` relates to the given file (N its stem):
    // 1. test: other's lower-cased stem holds one of test_N, N_test, N.test,
    //    N.spec, NTests, NTest, N_tests (each lower-cased; the first found
    //    decides): 0.9 when it is the whole stem, 0.7 otherwise; then source:
    //    other's stem is N without its test marking ("test_x" -> "x",
    //    "XTests" and "XTest" -> "X"): 0.9;
    // 2. imports, only while nothing matched: `imported()` is true: 0.8;
    // 3. config: other's suffix is .json, .yaml, .yml, .toml, .ini or
    //    .config and its lower-cased stem holds lower-cased N: 0.7;
    // 4. companion, only while nothing matched: the same parent, the stem N
    //    and another suffix: 0.6.
    // `imported` is called at most once, and only with that rule on.
    template <class Imported>
    Relation judge(std::string_view other, Imported&& imported) const {
        const Name name = read_name(other);
        Relation found = rules_.test ? by_test_names(name) : Relation{};
        if (rules_.imports && found.relationship == Relationship::none && imported()) {
            found = {Relationship::imports, 0.8};
        }
        if (rules_.config && is_config_of_source(name)) found = {Relationship::config, 0.7};
        if (found.relationship == Relationship::none && rules_.companion && is_companion(name)) {
            found = {Relationship::companion, 0.6};
        }
        return found;
    }

private:
    // One path's parts and the pieces of its last name; views into the path.
    struct Name {
        PathParts parts;
        std::string_view stem, suffix;
        std::string lowered_stem;  // filled when a rule reads it
    };
    Name read_name(std::string_view path) const;
    Relation by_test_names(const Name& other) const;
    bool is_config_of_source(const Name& other) const;
    bool is_companion(const Name& other) const;

    std::string text_;  // the source path; `source_` views into it
    RelatedRules rules_;
    Name source_;
    std::array<std::string, 7> test_patterns_;
    std::string_view base_name_;  // N without its test marking
    bool has_base_name_ = false;
};

}  // namespace dq::paths
