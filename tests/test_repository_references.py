"""References to a symbol: usage types of edge kinds, the listing with its paging, and counts by usage type."""

from __future__ import annotations

import pytest

from dovra_quendel.storage.repository import Reference

SYMBOL_BY_FQN = (
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring "
    "FROM symbols WHERE fqn = ?"
)
COUNT = "SELECT COUNT(*) FROM edges WHERE target_id = ?"


@pytest.mark.parametrize(
    ("kind", "usage_type"),
    [
        ("call", "call"),
        ("calls", "call"),
        ("uses", "call"),
        ("import", "import"),
        ("imports", "import"),
        ("type", "type_annotation"),
        ("type_of", "type_annotation"),
        ("extends", "inheritance"),
        ("implements", "inheritance"),
        # Compared exactly: other cases, spellings and non-texts are plain references.
        ("CALL", "reference"),
        ("Imports", "reference"),
        ("call ", "reference"),
        ("reference", "reference"),
        ("", "reference"),
        (None, "reference"),
        ("\udc80", "reference"),
        (7, "reference"),
    ],
)
def test_edge_kind_to_usage_type(repo, kind, usage_type):
    assert repo._edge_kind_to_usage_type(kind) == usage_type


def caller(name, kind, fqn):
    return {"name": name, "kind": kind, "fqn": fqn}


def test_references_in_path_and_line_order(repo, sample):
    refs, total = repo.get_references("core.engine.Engine.run")
    assert total == 3
    assert refs == [
        Reference("src/api/server.ts", 5, "handle", caller("handle", "method", "api.server.Server.handle"), "call"),
        Reference("src/core/engine.py", 42, "schedule", caller("schedule", "function", "core.engine.schedule"), "call"),
        Reference("tests/test_engine.py", 3, "test_run", caller("test_run", "function", "tests.test_engine.test_run"),
                  "call"),
    ]
    assert list(refs[0].caller_symbol) == ["name", "kind", "fqn"]


@pytest.mark.parametrize(
    ("fqn", "expected"),
    [
        ("core.models.Job", [("src/api/server.ts", "handle", "call"), ("src/core/engine.py", "Engine", "inheritance")]),
        ("core.models.Base", [("src/core/engine.py", "Engine", "type_annotation"),
                              ("src/core/models.py", "Job", "type_annotation")]),
        ("util.strings.Trim", [("src/api/server.ts", "startServer", "call"),
                               ("src/util/strings_test.go", "TestTrim", "call")]),
        ("core.engine.Engine", [("src/api/server.ts", "Server", "import"),
                                ("tests/test_engine.py", "test_run", "import")]),
        # A symbol that calls itself is among its own references.
        ("core.engine.recurse", [("src/core/engine.py", "recurse", "call")]),
        ("core.engine.unused_helper", []),
    ],
)
def test_reference_usage_types_on_the_sample(repo, sample, fqn, expected):
    refs, total = repo.get_references(fqn)
    assert [(r.file_path, r.context, r.usage_type) for r in refs] == expected
    assert total == len(expected)


@pytest.fixture
def fan_in(repo, db):
    """Target t in b.py; callers c1..c5 in a.py (lines 1..5) and c6 in b.py, with edges of assorted kinds,
    plus an edge from a source symbol that is no longer stored."""
    db.execute("INSERT INTO files (id, path, language) VALUES (1, 'a.py', 'python'), (2, 'b.py', 'python')")
    rows = [(10, 2, "t", 50)] + [(i, 1, f"c{i}", i) for i in range(1, 6)] + [(6, 2, "c6", 1)]
    db.executemany(
        "INSERT INTO symbols (id, file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, ?, 'function', ?, ?, 999)",
        [(sid, fid, name, f"m.{name}", line) for sid, fid, name, line in rows],
    )
    kinds = {1: "call", 2: "uses", 3: "call", 4: "calls", 5: "uses", 6: "CALL"}
    edges = [(source, 10, kind) for source, kind in kinds.items()] + [(1, 10, "imports"), (999, 10, "import")]
    db.executemany("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, ?)", edges)
    return edges


def test_listing_drops_edges_whose_source_is_gone_but_counts_them(repo, fan_in):
    refs, total = repo.get_references("m.t")
    assert total == 8
    assert [(r.file_path, r.line) for r in refs] == [("a.py", line) for line in (1, 1, 2, 3, 4, 5)] + [("b.py", 1)]
    assert sorted(r.usage_type for r in refs) == ["call"] * 5 + ["import", "reference"]


@pytest.mark.parametrize(
    ("limit", "offset", "contexts"),
    [
        (None, 0, None),  # every reference
        (None, 5, None),  # the offset counts only with a limit
        (0, 0, []),
        (2, 6, ["c6"]),
        (3, 99, []),
    ],
)
def test_reference_paging(repo, recorder, recorded_repo, fan_in, limit, offset, contexts):
    refs, total = recorded_repo.get_references("m.t", limit, offset)
    assert total == 8
    everything = [r.context for r in repo.get_references("m.t")[0]]
    assert [r.context for r in refs] == (everything if contexts is None else contexts)
    listing = recorder.calls[2]
    if limit is None:
        assert listing[1].endswith("ORDER BY f.path, s.start_line") and listing[2] == (10,)
    else:
        assert listing[1].endswith("ORDER BY f.path, s.start_line LIMIT ? OFFSET ?")
        assert listing[2] == (10, limit, offset)
    assert recorder.calls[:2] == [("fetchone", SYMBOL_BY_FQN, ("m.t",)), ("fetchone", COUNT, (10,))]


def test_usage_counts_add_up_kinds_of_one_usage_type(repo, fan_in):
    counts = repo.get_reference_usage_counts("m.t")
    assert counts == {"call": 5, "reference": 1, "import": 2}
    assert sum(counts.values()) == repo.get_references("m.t")[1]
    # Keys stand in the order of the first group that maps to them.
    groups = repo.db.fetchall("SELECT e.kind, COUNT(*) as cnt FROM edges e WHERE e.target_id = ? GROUP BY e.kind", (10,))
    first_seen = list(dict.fromkeys(repo._edge_kind_to_usage_type(kind) for kind, _ in groups))
    assert list(counts) == first_seen


def test_usage_counts_on_the_sample(repo, sample):
    assert repo.get_reference_usage_counts("core.models.Job") == {"inheritance": 1, "call": 1}
    assert repo.get_reference_usage_counts("core.engine.Engine.run") == {"call": 3}
    assert repo.get_reference_usage_counts("core.engine.main") == {}


def test_unknown_symbol_runs_only_the_lookup(repo, recorder, recorded_repo, sample):
    assert recorded_repo.get_references("no.such.symbol", 10, 0) == ([], 0)
    assert recorded_repo.get_reference_usage_counts("no.such.symbol") == {}
    assert recorder.calls == [("fetchone", SYMBOL_BY_FQN, ("no.such.symbol",))] * 2
