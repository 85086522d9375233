"""Test mapping: tests for a source file (direct and indirect), code for a test, the cut and the filters."""

from __future__ import annotations

import pytest

from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
from small_index import build_index

NOT_A_TEST = "File does not appear to be a test file"

# api <- cli (not a test); api <- tests/test_api (7 calls from 7 functions, two
# of them to one function); b -> a and tests/test_b -> b (indirect only);
# tests/test_b calls tests/conftest; a shell "test" and a markdown source.
GRAPH = dict(
    files=[
        ("src/api.py", "python"),
        ("src/cli.py", "python"),
        ("src/a.py", "python"),
        ("src/b.py", "python"),
        ("tests/test_api.py", "python"),
        ("tests/test_b.py", "python"),
        ("tests/conftest.py", "python"),
        ("tests/test_deploy.sh", "shell"),
        ("docs/b.md", "markdown"),
    ],
    symbols=[
        *[("src/api.py", f"api.f{n}", 10 * n) for n in range(1, 7)],
        ("src/cli.py", "cli.main", 1),
        ("src/a.py", "a.core", 1),
        ("src/b.py", "b.use", 1),
        *[("tests/test_api.py", f"test_api.t{n}", 100 - n) for n in range(1, 8)],
        ("tests/test_b.py", "test_b.t1", 5),
        ("tests/test_b.py", "test_b.helper", 30),
        ("tests/conftest.py", "conftest.fixture", 1),
        ("tests/test_deploy.sh", "deploy.t", 1),
        ("docs/b.md", "doc.heading", 1),
    ],
    edges=[
        ("cli.main", "api.f1", "call"),
        *[(f"test_api.t{n}", f"api.f{n}", "call") for n in range(1, 7)],
        ("test_api.t7", "api.f1", "import"),
        ("b.use", "a.core", "call"),
        ("test_b.t1", "b.use", "call"),
        ("test_b.t1", "test_b.helper", "call"),
        ("test_b.t1", "conftest.fixture", "call"),
        ("test_b.t1", "doc.heading", "import"),
        ("deploy.t", "a.core", "call"),
        ("test_b.t1", "a.core", "type"),  # only import and call edges reference
    ],
)


@pytest.fixture
def graph(repo):
    return build_index(repo.db, **GRAPH)


def entry(fqn, line):
    return {"fqn": fqn, "name": fqn.rsplit(".", 1)[-1], "import_line": line}


def test_tests_for_a_source_file(repo, graph):
    result = repo.get_tests_for("src/api.py")
    assert list(result) == ["tests", "total_count"]
    (test,) = result["tests"]  # src/cli.py references api too, but holds no test marker
    assert list(test) == ["path", "imported_symbols", "symbols_count", "symbols_truncated"]
    # seven entries: the five with the lowest lines, in line order
    assert test == {
        "path": "tests/test_api.py",
        "imported_symbols": [
            entry("api.f1", 93),
            entry("api.f6", 94),
            entry("api.f5", 95),
            entry("api.f4", 96),
            entry("api.f3", 97),
        ],
        "symbols_count": 7,
        "symbols_truncated": True,
    }
    assert result["total_count"] == 1


def test_one_symbol_from_two_test_functions_gives_two_entries(repo, graph):
    (test,) = repo.get_code_for_test("tests/test_api.py")["source_files"]
    assert [e for e in test["imported_symbols"] if e["fqn"] == "api.f1"] == [entry("api.f1", 93), entry("api.f1", 99)]


@pytest.mark.parametrize("count, truncated", [(5, False), (6, True)])
def test_truncation_starts_above_five(repo, count, truncated):
    build_index(
        repo.db,
        files=[("src/m.py", "python"), ("tests/test_m.py", "python")],
        symbols=[("src/m.py", "m.f", 1), *[("tests/test_m.py", f"t.t{n}", n + 1) for n in range(count)]],
        edges=[(f"t.t{n}", "m.f", "call") for n in range(count)],
    )
    (test,) = repo.get_tests_for("src/m.py")["tests"]
    assert (test["symbols_count"], test["symbols_truncated"], len(test["imported_symbols"])) == (
        count,
        truncated,
        5,
    )


def test_indirect_tests_follow_the_referencing_files(repo, graph):
    assert repo.get_tests_for("src/a.py") == {"tests": [], "total_count": 0}
    result = repo.get_tests_for("src/a.py", include_indirect=True)
    (test,) = result["tests"]  # the shell test calls a directly, but is not in a source language
    assert test["path"] == "tests/test_b.py"
    # test_b is itself among the referencing files, so its own calls count too;
    # entries of one line come in no fixed order
    assert sorted(test["imported_symbols"], key=lambda e: e["fqn"]) == [entry("b.use", 5), entry("test_b.helper", 5)]


def test_indirect_walk_ends_on_cycles(repo):
    build_index(
        repo.db,
        files=[("src/x.py", "python"), ("src/y.py", "python"), ("tests/test_y.py", "python")],
        symbols=[("src/x.py", "x.f", 1), ("src/y.py", "y.g", 1), ("tests/test_y.py", "t.t", 1)],
        edges=[("x.f", "y.g", "call"), ("y.g", "x.f", "import"), ("t.t", "y.g", "call")],
    )
    (test,) = repo.get_tests_for("src/x.py", include_indirect=True)["tests"]
    assert test["imported_symbols"] == [entry("y.g", 1)]


def test_indirect_tests_of_a_widely_referenced_file(recorded_repo, recorder, few_variables):
    # more files reference src/core.py than the connection takes bound parameters
    count = few_variables + 10
    build_index(
        recorder.inner,
        files=[("src/core.py", "python"), *[(f"src/m{n}.py", "python") for n in range(count)],
               ("tests/test_m.py", "python")],
        symbols=[("src/core.py", "core.f", 1), *[(f"src/m{n}.py", f"m{n:02}.g", 1) for n in range(count)],
                 *[("tests/test_m.py", f"t.t{n}", n + 1) for n in range(count)]],
        edges=[*[(f"m{n:02}.g", "core.f", "call") for n in range(count)],
               *[(f"t.t{n}", f"m{n:02}.g", "call") for n in range(count)]],
    )
    result = recorded_repo.get_tests_for("src/core.py", include_indirect=True)
    assert result == {
        "tests": [
            {
                "path": "tests/test_m.py",
                "imported_symbols": [entry(f"m{n:02}.g", n + 1) for n in range(5)],
                "symbols_count": count,
                "symbols_truncated": True,
            }
        ],
        "total_count": 1,
    }
    # the lookup, then one statement for the referencing files and their tests together
    assert [call[0] for call in recorder.calls] == ["fetchone", "fetchall"]


def test_coverage_statement(recorded_repo, recorder, graph):
    recorded_repo.get_tests_for("src/api.py")
    coverage = recorder.calls[-1]
    languages = ",".join("?" * len(SOURCE_LANGUAGES))
    assert coverage[1] == (
        "SELECT DISTINCT f.path AS test_path, t.fqn AS imported_fqn, t.name AS imported_name, "
        "s.start_line AS import_line FROM edges e JOIN symbols s ON e.source_id = s.id "
        "JOIN symbols t ON e.target_id = t.id JOIN files f ON s.file_id = f.id "
        f"WHERE t.file_id IN (?) AND e.kind IN ('import', 'call') AND f.language IN ({languages}) "
        "ORDER BY f.path, s.start_line"
    )
    assert coverage[2] == (graph["src/api.py"], *SOURCE_LANGUAGES)


@pytest.mark.parametrize("path", ["src\\api.py", "./src/api.py"])
def test_path_in_another_form(repo, graph, path):
    assert repo.get_tests_for(path) == repo.get_tests_for("src/api.py")


def test_code_for_a_test_file(repo, graph):
    result = repo.get_code_for_test("tests/test_b.py")
    # test_b.helper and conftest.fixture lie in test files; docs/b.md is no source language
    assert result == {
        "source_files": [{"path": "src/b.py", "imported_symbols": [entry("b.use", 5)]}],
        "total_count": 1,
    }
    assert list(result["source_files"][0]) == ["path", "imported_symbols"]


def test_code_for_test_lists_every_entry_by_path(repo, graph):
    result = repo.get_code_for_test("tests/test_api.py")
    (source,) = result["source_files"]
    assert source["path"] == "src/api.py"
    assert len(source["imported_symbols"]) == 7
    assert [e["import_line"] for e in source["imported_symbols"]] == sorted(
        e["import_line"] for e in source["imported_symbols"]
    )


@pytest.mark.parametrize(
    "call, expected",
    [
        (("get_tests_for", "src/missing.py"), {"tests": [], "total_count": 0}),
        (("get_code_for_test", "tests/test_missing.py"), {"source_files": [], "total_count": 0}),
        (("get_code_for_test", "src/api.py"), {"source_files": [], "total_count": 0, "error": NOT_A_TEST}),
        (("get_code_for_test", "src/missing.py"), {"source_files": [], "total_count": 0, "error": NOT_A_TEST}),
    ],
)
def test_empty_answers(repo, graph, call, expected):
    method, path = call
    result = getattr(repo, method)(path)
    assert result == expected
    assert list(result) == list(expected)


def test_not_a_test_file_is_answered_without_a_lookup(recorded_repo, recorder):
    recorded_repo.get_code_for_test("src/api.py")
    assert recorder.calls == []


def test_results_are_new_for_each_call(repo, graph):
    first = repo.get_tests_for("src/missing.py")
    first["tests"].append("x")
    assert repo.get_tests_for("src/missing.py") == {"tests": [], "total_count": 0}
