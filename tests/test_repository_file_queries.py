"""File symbols with kinds and privacy, API endpoints, file imports, and the untracked external dependencies."""

from __future__ import annotations

import pytest

from dovra_quendel.storage.repository import ApiEndpoint
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES
from small_index import LIST_TEXTS

SYMBOLS_OF_FILE = (
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE file_id = ?"
)


ENGINE = "src/core/engine.py"
ENGINE_ALL = [
    "Engine", "run", "_prepare", "__repr__", "schedule", "helper_a", "helper_b", "shared_leaf", "recurse",
    "MAX_JOBS", "main", "unused_helper",
]


@pytest.mark.parametrize(
    ("path", "include_private", "kinds", "names"),
    [
        (ENGINE, True, None, ENGINE_ALL),
        (ENGINE, True, [], ENGINE_ALL),
        (ENGINE, False, None, ["Engine", "run", "schedule"]),
        (ENGINE, True, ["class", "constant"], ["Engine", "MAX_JOBS"]),
        (ENGINE, False, ["method"], ["run"]),
        (ENGINE, True, ("module",), []),
        # The lookup normalises the path.
        ("./src/core/../core/engine.py", False, None, ["Engine", "run", "schedule"]),
        ("src\\core\\engine.py", True, ["class"], ["Engine"]),
        ("src/core/missing.py", True, None, []),
    ],
)
def test_symbols_by_path_on_the_sample(repo, sample, path, include_private, kinds, names):
    assert [s.name for s in repo.get_symbols_by_path(path, include_private, kinds)] == names


@pytest.fixture
def privacy(repo, db):
    """One file whose symbols are listed out of line order: exported _parse, load_data, Public, a private helper,
    and an exported method nested at a line between them."""
    db.execute("INSERT INTO files (id, path, language) VALUES (1, 'lib/data.py', 'python')")
    db.executemany(
        "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) VALUES (1, ?, ?, ?, ?, 999, ?)",
        [
            ("load_data", "function", "data.load_data", 30, 1),
            ("_parse", "function", "data._parse", 10, 1),
            ("Public", "class", "data.Public", 1, 1),
            ("helper", "function", "data.helper", 20, 0),
            ("method", "method", "data.Public.method", 5, 1),
            ("x_y", "function", "data.x_y", 40, 1),
        ],
    )


@pytest.mark.parametrize(
    ("include_private", "kinds", "names", "sql_tail", "params"),
    [
        (True, None, ["Public", "method", "_parse", "helper", "load_data", "x_y"], " ORDER BY start_line ASC", (1,)),
        # "_" is escaped: only a leading underscore excludes a name.
        (False, None, ["Public", "method", "load_data", "x_y"],
         " AND is_export = 1 AND name NOT LIKE '\\_%' ESCAPE '\\' ORDER BY start_line ASC", (1,)),
        (False, ["class", "function"], ["Public", "load_data", "x_y"],
         f" AND kind IN ({LIST_TEXTS}) AND is_export = 1 AND name NOT LIKE '\\_%' ESCAPE '\\' ORDER BY start_line ASC",
         (1, '["class", "function"]')),
        (True, ["function", "function"], ["_parse", "helper", "load_data", "x_y"],
         f" AND kind IN ({LIST_TEXTS}) ORDER BY start_line ASC", (1, '["function", "function"]')),
    ],
)
def test_symbols_by_path_statement(repo, recorder, recorded_repo, privacy, include_private, kinds, names, sql_tail,
                                   params):
    result = recorded_repo.get_symbols_by_path("lib/data.py", include_private, kinds)
    assert [s.name for s in result] == names
    assert recorder.calls[-1] == ("fetchall", SYMBOLS_OF_FILE + sql_tail, params)
    assert len(recorder.calls) == 2


def test_symbols_by_path_with_more_kinds_than_the_parameter_limit(repo, privacy, few_variables):
    kinds = [f"kind{n}" for n in range(few_variables * 2)] + ["class"]
    assert [s.name for s in repo.get_symbols_by_path("lib/data.py", True, kinds)] == ["Public"]


def test_symbols_by_path_of_unknown_file_runs_only_the_lookups(recorder, recorded_repo, privacy):
    assert recorded_repo.get_symbols_by_path("./lib/none.py", False, ["class"]) == []
    assert [call[0] for call in recorder.calls] == ["fetchone", "fetchone"]


def test_api_endpoints_on_the_sample(repo, sample):
    endpoints = repo.get_api_endpoints()
    assert [(e.file_path, e.line, e.path) for e in endpoints] == [
        ("scripts/deploy.sh", 1, "deploy"),  # every language counts
        ("src/api/routes.ts", 1, "registerRoutes"),
        ("src/api/routes.ts", 28, "get_user"),
        ("src/api/server.ts", 5, "handle"),
        ("src/api/server.ts", 32, "startServer"),
        ("src/core/engine.py", 8, "run"),
        ("src/core/engine.py", 42, "schedule"),
        ("src/core/models.py", 30, "parse"),
        ("src/core/models.py", 36, "parse_file"),
        ("src/util/strings.go", 1, "Trim"),
    ]
    assert endpoints[0] == ApiEndpoint("GET", "deploy", "deploy", "scripts/deploy.sh", 1)
    assert {e.method for e in endpoints} == {"GET"} and all(e.handler == e.path for e in endpoints)


def test_api_endpoints_skip_exported_classes(repo, privacy):
    assert [e.handler for e in repo.get_api_endpoints()] == ["method", "_parse", "load_data", "x_y"]


def test_external_dependencies_are_not_tracked(recorder, recorded_repo):
    with pytest.raises(NotImplementedError) as raised:
        recorded_repo.get_external_dependencies()
    assert str(raised.value) == (
        "External dependency tracking not yet implemented. Future versions will parse package.json, "
        "pyproject.toml, etc."
    )
    assert recorder.calls == []


def test_file_imports_on_the_sample(repo, sample):
    assert repo.get_file_imports("src/api/server.ts") == {
        "imports": [{"name": "Engine", "fqn": "core.engine.Engine", "line": 1, "resolved_path": "src/core/engine.py"}],
        "external_dependencies": [],
    }
    assert repo.get_file_imports("tests/test_engine.py", resolve_internal=False) == {
        "imports": [{"name": "Engine", "fqn": "core.engine.Engine", "line": 3}],
        "external_dependencies": [],
    }
    assert repo.get_file_imports("src/core/models.py") == {"imports": [], "external_dependencies": []}


@pytest.fixture
def importer(repo, db):
    """app.py (id 1) imports from several symbols: Util twice (lines 9 and 4), Doc (markdown file), Gone (a file that
    is not stored), Raw (a file with no language), and two symbols that share the FQN dup.X (in two files)."""
    db.execute("PRAGMA foreign_keys = OFF")  # Gone's file is missing on purpose
    db.execute(
        "INSERT INTO files (id, path, language) VALUES (1, 'app.py', 'python'), (2, 'lib/util.py', 'python'), "
        "(3, 'docs/doc.md', 'markdown'), (4, 'raw/file', NULL), (5, 'lib/other.ts', 'typescript')"
    )
    symbols = [
        (1, 1, "first", 4), (2, 1, "second", 9), (3, 1, "third", 12),
        (10, 2, "Util", 1), (11, 3, "Doc", 1), (12, 99, "Gone", 1), (13, 4, "Raw", 1),
        (14, 2, "X", 5), (15, 5, "X", 5),
    ]
    fqns = {10: "lib.Util", 11: "docs.Doc", 12: "gone.Gone", 13: "raw.Raw", 14: "dup.X", 15: "dup.X"}
    db.executemany(
        "INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, ?, 'function', ?, ?, 999)",
        [(sid, fid, name, fqns.get(sid, f"app.{name}"), line) for sid, fid, name, line in symbols],
    )
    db.executemany(
        "INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)",
        [
            (2, 10, "import"), (1, 10, "import"), (3, 11, "import"), (2, 12, "import"), (3, 13, "import"),
            (2, 14, "import"), (3, 15, "import"), (1, 13, "call"), (1, 99, "import"),
        ],
    )
    db.execute("PRAGMA foreign_keys = ON")


@pytest.mark.parametrize(
    ("resolve_internal", "imports"),
    [
        (True, [
            {"name": "Util", "fqn": "lib.Util", "line": 4, "resolved_path": "lib/util.py"},
            {"name": "Gone", "fqn": "gone.Gone", "line": 9},
            {"name": "X", "fqn": "dup.X", "line": 9, "resolved_path": "lib/util.py"},
            {"name": "Raw", "fqn": "raw.Raw", "line": 12, "resolved_path": "raw/file"},
        ]),
        (False, [
            {"name": "Util", "fqn": "lib.Util", "line": 4},
            {"name": "Gone", "fqn": "gone.Gone", "line": 9},
            {"name": "X", "fqn": "dup.X", "line": 9},
            {"name": "Raw", "fqn": "raw.Raw", "line": 12},
        ]),
    ],
)
def test_file_imports(repo, recorder, recorded_repo, importer, resolve_internal, imports):
    result = recorded_repo.get_file_imports("./app.py", resolve_internal)
    # Lines 9 and 12 each hold two imports whose order the statement leaves open.
    def key(entry):
        return entry["line"], entry["name"]

    assert sorted(result["imports"], key=key) == sorted(imports, key=key)
    assert [entry["line"] for entry in result["imports"]] == [4, 9, 9, 12]
    assert list(result) == ["imports", "external_dependencies"] and result["external_dependencies"] == []
    for entry in result["imports"]:
        assert list(entry)[:3] == ["name", "fqn", "line"]
    (method, sql, params) = recorder.calls[-1]
    assert method == "fetchall" and params == (1, *SOURCE_LANGUAGES)
    assert "AND (tf.language IS NULL OR tf.language IN (" + ",".join("?" * len(SOURCE_LANGUAGES)) + ")) " in sql
    assert sql.endswith("ORDER BY s.start_line")


def test_file_imports_of_unknown_file(recorder, recorded_repo, importer):
    first = recorded_repo.get_file_imports("nowhere.py")
    second = recorded_repo.get_file_imports("nowhere.py")
    assert first == {"imports": [], "external_dependencies": []}
    assert first["imports"] is not second["imports"]
    assert [call[0] for call in recorder.calls] == ["fetchone", "fetchone"]
