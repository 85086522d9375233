// get_tests_for and get_code_for_test: one coverage statement over the import and call edges, grouped by file.
#include "repository/test_mapping.hpp"

#include "host/py.hpp"
#include "host/result_map.hpp"
#include "repository/files_store.hpp"
#include "repository/impact.hpp"

#include <string>

namespace dq::repository {

namespace {

// Every file that references the given one, directly or in turn: the base
// part takes the referencing files of the given file, the recursive part those
// of files already found; UNION keeps each once, so cycles end.
constexpr const char* kImporters =
    "WITH RECURSIVE importers(file_id) AS ("
    "SELECT DISTINCT s1.file_id FROM edges e JOIN symbols s1 ON e.source_id = s1.id "
    "JOIN symbols s2 ON e.target_id = s2.id WHERE s2.file_id = ? AND e.kind IN ('import', 'call') "
    "UNION "
    "SELECT DISTINCT s1.file_id FROM edges e JOIN symbols s1 ON e.source_id = s1.id "
    "JOIN symbols s2 ON e.target_id = s2.id JOIN importers i ON s2.file_id = i.file_id "
    "WHERE e.kind IN ('import', 'call')) ";

// The coverage statements: the head with the condition on the file ids, then
// the edge kinds and the source languages.
constexpr const char* kTestsHead =
    "SELECT DISTINCT f.path AS test_path, t.fqn AS imported_fqn, t.name AS imported_name, "
    "s.start_line AS import_line FROM edges e JOIN symbols s ON e.source_id = s.id "
    "JOIN symbols t ON e.target_id = t.id JOIN files f ON s.file_id = f.id WHERE t.file_id IN (";
constexpr const char* kOneFile = "?)";
// The file and all its importers, read inside the statement: however many
// files reference it, the statement binds the id twice and nothing more.
constexpr const char* kFileAndImporters = "SELECT ? UNION SELECT file_id FROM importers)";
constexpr const char* kSourcesHead =
    "SELECT DISTINCT f.path AS source_path, t.fqn AS imported_fqn, t.name AS imported_name, "
    "s.start_line AS import_line FROM edges e JOIN symbols s ON e.source_id = s.id "
    "JOIN symbols t ON e.target_id = t.id JOIN files f ON t.file_id = f.id WHERE s.file_id = ?";
constexpr const char* kCoverageKinds = " AND e.kind IN ('import', 'call') AND f.language IN (";
constexpr const char* kCoverageTail = ") ORDER BY f.path, s.start_line";

constexpr Py_ssize_t kMaxSymbolsPerTest = 5;

nb::dict tests_result(nb::handle tests) {
    return host::map_of<host::Key<"tests">, host::Key<"total_count">>(tests, nb::int_(PyList_GET_SIZE(tests.ptr())));
}

nb::dict sources_result(nb::handle sources) {
    return host::map_of<host::Key<"source_files">, host::Key<"total_count">>(
        sources, nb::int_(PyList_GET_SIZE(sources.ptr())));
}

// Runs a coverage statement (`head` and its values `ids`, then the edge kinds
// and the source languages) and groups its rows by their path: {path:
// [symbol entry, ...]} in first-appearance order. With `tests_of_source`, the
// test files among the paths; otherwise the non-test files.
nb::dict coverage_by_path(const Repository& repo, bool tests_of_source, const std::string& head,
                          const nb::tuple& ids) {
    nb::tuple languages = source_languages();
    std::string sql = head + kCoverageKinds + placeholders(languages.size()) + kCoverageTail;
    nb::object params = host::checked(PySequence_Concat(ids.ptr(), languages.ptr()));
    nb::object rows = fetchall(repo, sql_text(sql), params);

    nb::dict groups;   // path -> list of symbol entries
    nb::dict skipped;  // paths already found on the wrong side
    for (nb::handle row : rows) {
        nb::object file_path = row_item(row, 0);
        nb::object group = host::dict_get(groups, file_path);
        if (!group.is_valid()) {
            if (skipped.contains(file_path)) continue;
            if (is_test_file(repo, file_path) != tests_of_source) {
                skipped[file_path] = nb::none();
                continue;
            }
            group = nb::list();
            groups[file_path] = group;
        }
        nb::dict entry = host::map_of<host::Key<"fqn">, host::Key<"name">, host::Key<"import_line">>(
            row_item(row, 1), row_item(row, 2), row_item(row, 3));
        if (PyList_Append(group.ptr(), entry.ptr()) < 0) throw nb::python_error();
    }
    return groups;
}

}  // namespace

nb::dict get_tests_for(const Repository& repo, nb::handle path, nb::handle include_indirect) {
    nb::object file_id = get_file_id_by_path(repo, path);
    if (file_id.is_none()) return tests_result(nb::list());

    const bool indirect = host::truthy(include_indirect);
    const std::string head = indirect ? std::string(kImporters) + kTestsHead + kFileAndImporters
                                      : std::string(kTestsHead) + kOneFile;
    nb::tuple ids = indirect ? nb::make_tuple(file_id, file_id) : nb::make_tuple(file_id);

    nb::list tests;
    for (auto [test_path, symbols] : coverage_by_path(repo, true, head, ids)) {
        const Py_ssize_t count = PyList_GET_SIZE(symbols.ptr());
        nb::object first = host::checked(PyList_GetSlice(symbols.ptr(), 0, kMaxSymbolsPerTest));
        tests.append(host::map_of<host::Key<"path">, host::Key<"imported_symbols">, host::Key<"symbols_count">,
                                  host::Key<"symbols_truncated">>(test_path, first, nb::int_(count),
                                                                  nb::bool_(count > kMaxSymbolsPerTest)));
    }
    return tests_result(tests);
}

nb::dict get_code_for_test(const Repository& repo, nb::handle path) {
    if (!is_test_file(repo, path)) {
        return host::map_of<host::Key<"source_files">, host::Key<"total_count">, host::Key<"error">>(
            nb::list(), nb::int_(0), nb::str("File does not appear to be a test file"));
    }
    nb::object file_id = get_file_id_by_path(repo, path);
    if (file_id.is_none()) return sources_result(nb::list());

    nb::list sources;
    for (auto [source_path, symbols] : coverage_by_path(repo, false, kSourcesHead, nb::make_tuple(file_id))) {
        sources.append(host::map_of<host::Key<"path">, host::Key<"imported_symbols">>(source_path, symbols));
    }
    return sources_result(sources);
}

}  // namespace dq::repository
