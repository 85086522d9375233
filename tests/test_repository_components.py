"""Components: lookups and counts, symbol paths, and dependency aggregates by component and by file."""

from __future__ import annotations

import json
from types import SimpleNamespace

import pytest

from dovra_quendel.models import Component, Edge, File, Symbol
from dovra_quendel.storage.repository import ComponentInfo


@pytest.fixture
def index(repo):
    """Components A, B and C (no files); files a1, a2 in A, b1 in B, loose.py in none; one symbol per file
    except a2, which has none."""
    ids = {}
    for name in ("A", "B", "C"):
        ids[name] = repo.insert_component(Component(None, name, "layer" + name, f"{name.lower()}/**"))
    for path, comp in [("a/a1.py", "A"), ("a/a2.py", "A"), ("b/b1.py", "B"), ("loose.py", None)]:
        ids[path] = repo.insert_file(File(None, path, "python", "h", 1.0, ids.get(comp)))
    for path, name in [("a/a1.py", "fa"), ("b/b1.py", "fb"), ("loose.py", "fl")]:
        ids[name] = repo.insert_symbol(Symbol(None, ids[path], name, "function", f"m.{name}", 1, 2))
    return ids


def test_component_lookups(repo, index):
    a = Component(index["A"], "A", "layerA", "a/**")
    assert repo.get_component_by_name("A") == a
    assert repo.get_component_by_name("Z") is None
    record = Component(None, "A", "other", "x/**")
    new_id = repo.insert_component(record)
    assert new_id == index["C"] + 1 and record.id is None
    files = {f.path: f for f in repo.get_all_files()}
    assert repo.get_component_for_file(files["a/a1.py"]) == a
    assert repo.get_component_for_file(File(7, "x.py", "python", "h", 1.0, 999)) is None


def test_component_for_file_without_component_runs_no_statement(recorder, recorded_repo):
    assert recorded_repo.get_component_for_file(File(1, "x.py", "python", "h", 1.0, None)) is None
    assert recorder.calls == []


def test_all_components_with_counts(repo, index):
    assert repo.get_all_components() != []
    infos = sorted(repo.get_all_components(), key=lambda c: c.id)
    assert infos == [
        ComponentInfo(index["A"], "A", "layerA", "a/**", 2, 1),
        ComponentInfo(index["B"], "B", "layerB", "b/**", 1, 1),
        ComponentInfo(index["C"], "C", "layerC", "c/**", 0, 0),
    ]
    assert repo.get_component_stats(index["A"]) == {"file_count": 2, "symbol_count": 1}
    assert list(repo.get_component_stats(999)) == ["file_count", "symbol_count"]
    assert repo.get_component_stats(999) == {"file_count": 0, "symbol_count": 0}


def test_no_components(repo):
    assert repo.get_all_components() == []
    assert repo.get_component_dependencies() == []


def test_file_path_for_symbol(repo, index):
    fa = repo.get_symbol_by_id(index["fa"])
    assert repo.get_file_path_for_symbol(fa) == "a/a1.py"
    assert repo.get_file_path_for_symbol(Symbol(None, 999, "x", "function", "x", 1, 1)) is None


def test_file_paths_batch(repo, index, recorder, recorded_repo):
    fa, fb, fl = (repo.get_symbol_by_id(index[n]) for n in ("fa", "fb", "fl"))
    unsaved = Symbol(None, fa.file_id, "new", "function", "m.new", 1, 1)
    orphan = Symbol(77, 999, "gone", "function", "m.gone", 1, 1)
    many = [fb, fa, unsaved, orphan, fl] + [fa] * 5
    result = recorded_repo.get_file_paths_batch(many)
    assert result == {fb.id: "b/b1.py", fa.id: "a/a1.py", fl.id: "loose.py"}
    assert list(result) == [fb.id, fa.id, fl.id]
    (call,) = recorder.calls
    assert call[:2] == ("fetchall", "SELECT id, path FROM files WHERE id IN (SELECT value FROM json_each(?))")
    (ids,) = call[2]
    assert sorted(json.loads(ids)) == sorted([fb.file_id, fa.file_id, 999, fl.file_id])


def test_file_paths_batch_of_more_files_than_the_parameter_limit(repo, few_variables):
    files = [repo.insert_file(File(None, f"f{n}.py", "python", "h", 1.0)) for n in range(few_variables * 2)]
    symbols = [Symbol(100 + n, file_id, "s", "function", f"m.s{n}", 1, 1) for n, file_id in enumerate(files)]
    assert repo.get_file_paths_batch(symbols) == {100 + n: f"f{n}.py" for n in range(len(files))}


def test_file_paths_batch_without_file_ids_runs_nothing(recorder, recorded_repo):
    no_file = SimpleNamespace(id=1, file_id=None)
    assert recorded_repo.get_file_paths_batch([]) == {}
    assert recorded_repo.get_file_paths_batch([no_file, no_file]) == {}
    assert recorder.calls == []


def test_component_dependencies(repo, index):
    fa2 = repo.insert_symbol(Symbol(None, index["a/a1.py"], "ga", "function", "m.ga", 3, 4))
    fb2 = repo.insert_symbol(Symbol(None, index["b/b1.py"], "gb", "function", "m.gb", 3, 4))
    repo.insert_edges_batch(
        [
            Edge(None, index["fa"], index["fb"], "call"),  # A -> B
            Edge(None, fa2, fb2, "import"),  # A -> B
            Edge(None, index["fb"], index["fa"], "call"),  # B -> A
            Edge(None, index["fa"], fa2, "call"),  # inside A
            Edge(None, index["fa"], index["fl"], "call"),  # A -> no component
        ]
    )
    assert repo.get_component_dependencies() == [
        {"source": "A", "target": "B", "count": 2},
        {"source": "B", "target": "A", "count": 1},
    ]


def test_file_dependencies(repo, index):
    gb = repo.insert_symbol(Symbol(None, index["b/b1.py"], "gb", "function", "m.gb", 3, 4))
    ga = repo.insert_symbol(Symbol(None, index["a/a1.py"], "ga", "function", "m.ga", 3, 4))
    repo.insert_edges_batch(
        [
            Edge(None, index["fb"], index["fa"], "call"),
            Edge(None, gb, index["fa"], "call"),
            Edge(None, index["fl"], index["fa"], "import"),
            Edge(None, ga, index["fa"], "call"),  # inside a1: left out
        ]
    )
    expected = [
        {"file": "b/b1.py", "symbol": "fa", "kind": "call", "count": 2},
        {"file": "loose.py", "symbol": "fa", "kind": "import", "count": 1},
    ]
    assert repo.get_file_dependencies("a\\a1.py") == expected
    assert repo.get_file_dependencies("a/./a1.py") == expected
    assert repo.get_file_dependencies("nowhere.py") == []
