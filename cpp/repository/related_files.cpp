// get_related_files: name heuristics over every indexed path, plus the import edges between two files.
#include "repository/related_files.hpp"

#include "core/path_parts.hpp"
#include "core/paths.hpp"
#include "core/unicode_lower.hpp"
#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"
#include "repository/paths.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace dq::repository {

namespace {

constinit Text kAllFiles{"SELECT id, path FROM files"};
// The files that a file imports from, in one statement: asking per indexed
// file would run as many statements as the index holds files.
constinit Text kImportedFiles{
    "SELECT t.file_id FROM edges e JOIN symbols s ON e.source_id = s.id JOIN symbols t ON e.target_id = t.id "
    "WHERE s.file_id = ? AND e.kind = 'import' GROUP BY t.file_id"};

constexpr std::size_t kMaxRelated = 20;
constexpr std::string_view kConfigSuffixes[] = {".json", ".yaml", ".yml", ".toml", ".ini", ".config"};

enum class Relationship { none, test, source, imports, config, companion };

struct Related {
    nb::object path;
    Relationship relationship;
    double confidence;
};

nb::handle relationship_text(Relationship r) {
    switch (r) {
        case Relationship::test: return host::interned<"test">();
        case Relationship::source: return host::interned<"source">();
        case Relationship::imports: return host::interned<"imports">();
        case Relationship::config: return host::interned<"config">();
        default: return host::interned<"companion">();
    }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `word in relationship_types`, every rule on when that is None.
bool rule_on(nb::handle relationship_types, nb::handle word) {
    if (relationship_types.is_none()) return true;
    const int r = PySequence_Contains(relationship_types.ptr(), word.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The source file a test file's name points at: "test_x" -> "x", "XTests" -> "X", "XTest" -> "X".
bool base_name_of(std::string_view source_name, std::string_view& base) {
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

// The set of file ids that hold a symbol which a symbol of `file_id` imports.
nb::object imported_files(const Repository& repo, nb::handle file_id) {
    nb::object ids = nb::steal(PySet_New(nullptr));
    if (!ids.is_valid()) throw nb::python_error();
    for (nb::handle row : fetchall(repo, kImportedFiles, nb::make_tuple(file_id))) {
        if (PySet_Add(ids.ptr(), row_item(row, 0).ptr()) < 0) throw nb::python_error();
    }
    return ids;
}

}  // namespace

nb::dict get_related_files(const Repository& repo, nb::handle path, nb::handle relationship_types) {
    nb::object file = get_file_by_path(repo, path);
    if (file.is_none()) {
        nb::str error = nb::str("File not found: {}").format(path);
        return host::map_of<host::Key<"error">, host::Key<"related">>(error, nb::list());
    }
    nb::object file_id = attr(file, field::id);

    // Every spelling of the file ("./a", "a//b", "a/") names the same file and
    // gets the same answer: names, parents and the skip of the file itself all
    // come from the stored form.
    const std::string source = host::utf8(normalize_path(path));
    const paths::PathParts source_parts = paths::split_path(source, paths::host_path_flavour);
    const std::string_view source_file_name = source_parts.last_name();
    const std::string_view source_name = paths::name_stem(source_file_name);
    const std::string_view source_ext = paths::name_suffix(source_file_name);
    const std::string source_lower = text::py_lower(source_name);

    const bool check_test = rule_on(relationship_types, host::interned<"test">());
    const bool check_config = rule_on(relationship_types, host::interned<"config">());
    const bool check_import = rule_on(relationship_types, host::interned<"import">()) && host::truthy(file_id);
    const bool check_companion = rule_on(relationship_types, host::interned<"companion">());

    nb::object rows = fetchall(repo, kAllFiles);

    const std::string n(source_name);
    const std::array<std::string, 7> test_patterns = {
        text::py_lower("test_" + n),  text::py_lower(n + "_test"), text::py_lower(n + ".test"),
        text::py_lower(n + ".spec"),  text::py_lower(n + "Tests"), text::py_lower(n + "Test"),
        text::py_lower(n + "_tests")};
    std::string_view base_name;
    const bool has_base_name = base_name_of(source_name, base_name);
    const nb::object imported = check_import ? imported_files(repo, file_id) : nb::object();

    std::vector<Related> related;
    for (nb::handle row : rows) {
        nb::object other_id = row_item(row, 0);
        nb::object other_path = row_item(row, 1);
        const std::string other = host::utf8(other_path);
        if (paths::normalize_path(other) == source) continue;  // the file itself, however it was stored

        const paths::PathParts other_parts = paths::split_path(other, paths::host_path_flavour);
        const std::string_view other_file_name = other_parts.last_name();
        const std::string_view other_name = paths::name_stem(other_file_name);
        const std::string_view other_ext = paths::name_suffix(other_file_name);
        const std::string other_lower = check_test || check_config ? text::py_lower(other_name) : std::string();

        Relationship rel = Relationship::none;
        double confidence = 0.0;
        if (check_test) {
            for (const std::string& pattern : test_patterns) {
                if (contains(other_lower, pattern)) {
                    rel = Relationship::test;
                    confidence = other_lower == pattern ? 0.9 : 0.7;
                    break;
                }
            }
            if (has_base_name && other_name == base_name) {
                rel = Relationship::source;
                confidence = 0.9;
            }
        }
        if (check_import && rel == Relationship::none) {
            const int imports = PySet_Contains(imported.ptr(), other_id.ptr());
            if (imports < 0) throw nb::python_error();
            if (imports == 1) {
                rel = Relationship::imports;
                confidence = 0.8;
            }
        }
        if (check_config &&
            std::find(std::begin(kConfigSuffixes), std::end(kConfigSuffixes), other_ext) != std::end(kConfigSuffixes) &&
            contains(other_lower, source_lower)) {
            rel = Relationship::config;
            confidence = 0.7;
        }
        if (rel == Relationship::none && check_companion &&
            paths::same_parent(source_parts, other_parts, paths::host_path_flavour) && source_name == other_name &&
            source_ext != other_ext) {
            rel = Relationship::companion;
            confidence = 0.6;
        }
        if (rel != Relationship::none) related.push_back({std::move(other_path), rel, confidence});
    }

    std::stable_sort(related.begin(), related.end(),
                     [](const Related& a, const Related& b) { return a.confidence > b.confidence; });
    nb::list entries;
    for (std::size_t i = 0; i < related.size() && i < kMaxRelated; ++i) {
        const Related& r = related[i];
        entries.append(host::map_of<host::Key<"path">, host::Key<"relationship">, host::Key<"confidence">>(
            r.path, relationship_text(r.relationship), nb::float_(r.confidence)));
    }
    return host::map_of<host::Key<"path">, host::Key<"related">>(path, entries);
}

}  // namespace dq::repository
