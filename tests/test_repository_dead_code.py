"""Dead code: which symbols count as unused, the component filter, paging and the statements."""

from __future__ import annotations

import pytest

from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.storage.repository import DeadSymbol
from dovra_quendel.utils.language_filter import SOURCE_LANGUAGES

# The unused symbols of the sample index, by path and line.
SAMPLE_DEAD = [
    DeadSymbol("api.routes.getXuser", "getXuser", "function", "src/api/routes.ts", 22),
    DeadSymbol("core.engine.Engine._prepare", "_prepare", "method", "src/core/engine.py", 22),
    DeadSymbol("core.engine.unused_helper", "unused_helper", "function", "src/core/engine.py", 78),
    DeadSymbol("core.models.do_parse", "do_parse", "function", "src/core/models.py", 42),
    DeadSymbol("util.strings.pad", "pad", "function", "src/util/strings.go", 10),
]


def test_sample_dead_code(repo, sample):
    assert repo.get_dead_code() == (SAMPLE_DEAD, 5, False)


@pytest.mark.parametrize(
    "component, expected",
    [
        ("core", SAMPLE_DEAD[1:4]),
        ("util", SAMPLE_DEAD[4:]),
        ("empty", []),
        ("nope", []),
        ("", SAMPLE_DEAD),
        (None, SAMPLE_DEAD),
    ],
)
def test_component_filter(repo, sample, component, expected):
    assert repo.get_dead_code(component=component) == (expected, len(expected), False)


@pytest.mark.parametrize(
    "limit, offset, expected, truncated",
    [(2, 0, SAMPLE_DEAD[:2], True), (2, 3, SAMPLE_DEAD[3:], False), (5, 0, SAMPLE_DEAD, False),
     (4, 0, SAMPLE_DEAD[:4], True), (0, 4, [], True), (3, 9, [], False)],
)
def test_paging(repo, sample, limit, offset, expected, truncated):
    assert repo.get_dead_code(limit=limit, offset=offset) == (expected, 5, truncated)


def one_symbol(repo, *, name="f", kind="function", path="pkg/mod.py", language="python", export=False):
    file_id = repo.insert_file(File(None, path, language, "h", 1.0))
    return repo.insert_symbol(Symbol(None, file_id, name, kind, f"m.{name}", 3, 4, None, export))


@pytest.mark.parametrize(
    "symbol, listed",
    [
        ({}, True),
        ({"export": True}, False),
        ({"language": "shell"}, False),
        ({"language": "markdown"}, False),
        # names: dunder on both sides only; exact entry points
        ({"name": "__init__"}, False),
        ({"name": "____"}, False),
        ({"name": "__private"}, True),
        ({"name": "_internal"}, True),
        ({"name": "private__"}, True),
        ({"name": "main"}, False),
        ({"name": "__main__"}, False),
        ({"name": "Main"}, True),
        # kinds: exact words
        ({"kind": "constant"}, False),
        ({"kind": "variable"}, False),
        ({"kind": "Constant"}, True),
        # test paths, matched with LIKE over the whole path ("_" is any character)
        ({"path": "tests/util.py"}, False),
        ({"path": "test/util.py"}, False),
        ({"path": "pkg/tests/util.py"}, False),
        ({"path": "pkg/test/util.py"}, False),
        ({"path": "pkg/util_test.go", "language": "go"}, False),
        ({"path": "pkg/util_spec.rb", "language": "ruby"}, False),
        ({"path": "Tests/util.py"}, False),
        ({"path": "pkg/latest.py"}, False),
        ({"path": "pkg/test_util.py"}, True),
        ({"path": "spec/util.rb", "language": "ruby"}, True),
    ],
)
def test_which_symbols_are_dead(repo, symbol, listed):
    one_symbol(repo, **symbol)
    items, total, _ = repo.get_dead_code()
    assert (len(items), total) == ((1, 1) if listed else (0, 0))


@pytest.mark.parametrize(
    "edge_kind, self_loop, listed",
    [("call", False, False), ("import", False, False), ("whatever", False, False), ("call", True, False),
     (None, None, True)],
)
def test_any_incoming_edge_keeps_a_symbol(repo, edge_kind, self_loop, listed):
    target = one_symbol(repo, name="target")
    other = one_symbol(repo, name="user", path="pkg/user.py", export=True)
    if edge_kind:
        repo.insert_edge(Edge(None, target if self_loop else other, target, edge_kind))
    # A pending reference is no use: only stored edges count.
    repo.insert_pending_reference(1, other, "target", 9, "call")
    assert [d.name for d in repo.get_dead_code()[0]] == (["target"] if listed else [])


def test_component_names_resolve_by_subquery(repo):
    core = repo.insert_component(Component(None, "core", "domain", "core/**"))
    for path, component in [("core/a.py", core), ("loose/b.py", None)]:
        file_id = repo.insert_file(File(None, path, "python", "h", 1.0, component))
        repo.insert_symbol(Symbol(None, file_id, "f", "function", f"{path}.f", 1, 2))
    assert [d.file for d in repo.get_dead_code("core")[0]] == ["core/a.py"]
    assert [d.file for d in repo.get_dead_code()[0]] == ["core/a.py", "loose/b.py"]


def test_statements_and_parameters(sample, recorder, recorded_repo):
    recorded_repo.get_dead_code(component="core", limit=7, offset=1)
    langs = tuple(SOURCE_LANGUAGES)
    where = (
        "f.language IN (" + ",".join("?" * len(langs)) + ")"
        " AND NOT EXISTS (SELECT 1 FROM edges e WHERE e.target_id = s.id)"
        " AND s.is_export = 0"
        " AND s.name NOT LIKE '\\_\\_%\\_\\_' ESCAPE '\\'"
        " AND s.kind NOT IN ('constant', 'variable')"
        " AND (f.path NOT LIKE ? AND f.path NOT LIKE ? AND f.path NOT LIKE ? AND f.path NOT LIKE ?"
        " AND f.path NOT LIKE ? AND f.path NOT LIKE ?)"
        " AND (s.name != ? AND s.name != ?)"
        " AND f.component_id = (SELECT id FROM components WHERE name = ?)"
    )
    params = (*langs, "test_%", "%_test.%", "%/tests/%", "%/test/%", "%/spec/%", "%_spec.%", "main", "__main__", "core")
    source = " FROM symbols s JOIN files f ON s.file_id = f.id WHERE " + where
    assert recorder.calls == [
        ("fetchone", "SELECT COUNT(*)" + source, params),
        (
            "fetchall",
            "SELECT s.fqn, s.name, s.kind, f.path, s.start_line" + source
            + " ORDER BY f.path ASC, s.start_line ASC LIMIT ? OFFSET ?",
            (*params, 8, 1),
        ),
    ]
