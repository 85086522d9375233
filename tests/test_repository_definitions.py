"""Definitions: candidates of a bare name with confidences that equal the host's sums bit for bit, best first."""

from __future__ import annotations

import pytest

from dovra_quendel.models import Component, File, Symbol

FILE_BY_PATH = "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE path = ?"
FILE_BY_ID = "SELECT id, path, language, content_hash, file_mtime, component_id, indexed_at FROM files WHERE id = ?"


def confidence(exported=False, same_file=False, same_component=False):
    """The host's arithmetic, in its order."""
    value = 0.5
    if exported:
        value += 0.2
    if same_file:
        value += 0.3
    if same_component:
        value += 0.15
    return min(value, 1.0)


@pytest.fixture
def runs(repo):
    """Symbols named "run": exported (E) and private (P) ones in src/a.py and src/b.py (component one),
    src/c.py (component two) and loose.py (no component); names are "<file letter><E or P>"."""
    one = repo.insert_component(Component(None, "one", "l", "src/**"))
    two = repo.insert_component(Component(None, "two", "l", "src/c*"))
    files = {"a": ("src/a.py", one), "b": ("src/b.py", one), "c": ("src/c.py", two), "l": ("loose.py", None)}
    fqns = {}
    for letter, (path, component) in files.items():
        file_id = repo.insert_file(File(None, path, "python", "h", 1.0, component))
        for flag, exported in (("P", False), ("E", True)):
            fqn = f"{letter}{flag}"
            repo.insert_symbol(Symbol(None, file_id, "run", "function", fqn, 1, 2, None, exported))
            fqns[fqn] = fqn
    repo.insert_symbol(Symbol(None, file_id, "other", "function", "other", 1, 2))
    return fqns


def test_the_eight_confidence_values():
    assert [confidence(e, f, c) for e in (False, True) for f in (False, True) for c in (False, True)] == [
        0.5, 0.65, 0.8, 0.9500000000000001, 0.7, 0.85, 1.0, 1.0,
    ]


@pytest.mark.parametrize(
    ("context_file", "expected"),
    [
        # No context: exported first, each group in path order.
        (None, [("lE", 0.7), ("aE", 0.7), ("bE", 0.7), ("cE", 0.7), ("lP", 0.5), ("aP", 0.5), ("bP", 0.5),
                ("cP", 0.5)]),
        ("", [("lE", 0.7), ("aE", 0.7), ("bE", 0.7), ("cE", 0.7), ("lP", 0.5), ("aP", 0.5), ("bP", 0.5),
              ("cP", 0.5)]),
        # The private candidate of the context file outranks an exported one of its component.
        ("src/a.py", [("aE", confidence(True, True, True)), ("aP", confidence(False, True, True)),
                      ("bE", confidence(True, False, True)), ("lE", 0.7), ("cE", 0.7),
                      ("bP", confidence(False, False, True)), ("lP", 0.5), ("cP", 0.5)]),
        # Found through the normalised lookup (component bonus), but the text differs: no same-file bonus.
        ("./src/a.py", [("aE", 0.85), ("bE", 0.85), ("lE", 0.7), ("cE", 0.7), ("aP", 0.65), ("bP", 0.65),
                        ("lP", 0.5), ("cP", 0.5)]),
        ("src\\c.py", [("cE", 0.85), ("lE", 0.7), ("aE", 0.7), ("bE", 0.7), ("cP", 0.65), ("lP", 0.5),
                       ("aP", 0.5), ("bP", 0.5)]),
        # A context file without a component: no component bonus for anyone, not even loose candidates.
        ("loose.py", [("lE", 1.0), ("lP", 0.8), ("aE", 0.7), ("bE", 0.7), ("cE", 0.7), ("aP", 0.5), ("bP", 0.5),
                      ("cP", 0.5)]),
        # A context file that is not indexed: only the same-file test on the text remains.
        ("src/zzz.py", [("lE", 0.7), ("aE", 0.7), ("bE", 0.7), ("cE", 0.7), ("lP", 0.5), ("aP", 0.5),
                        ("bP", 0.5), ("cP", 0.5)]),
    ],
)
def test_confidences_and_order(repo, runs, context_file, expected):
    result = repo.find_definition("run", context_file)
    assert [(symbol.fqn, value) for symbol, value in result] == expected
    # Bit for bit, not just close.
    assert [value.hex() for _, value in result] == [float(v).hex() for _, v in expected]
    assert all(type(pair) is tuple and isinstance(pair[0], Symbol) and type(pair[1]) is float for pair in result)


def test_a_name_without_candidates_reads_no_file(repo, recorder, recorded_repo, runs):
    assert recorded_repo.find_definition("nothing", "src/a.py") == []
    assert [call[0] for call in recorder.calls] == ["fetchall"]
    assert recorder.calls[0][2] == ("nothing",)


def test_a_name_is_matched_exactly(repo, runs):
    assert repo.find_definition("RUN") == []
    assert repo.find_definition("ru%") == []
    assert [s.fqn for s, _ in repo.find_definition("other")] == ["other"]


@pytest.mark.parametrize(
    ("context_file", "lookups"),
    [
        (None, []),
        ("loose.py", [(FILE_BY_PATH, ("loose.py",))]),  # no component: no per-candidate lookups
        ("src/a.py", [(FILE_BY_PATH, ("src/a.py",))] + [(FILE_BY_ID, None)] * 8),
    ],
)
def test_file_lookups(repo, recorder, recorded_repo, runs, context_file, lookups):
    recorded_repo.find_definition("run", context_file)
    calls = recorder.calls[1:]
    assert [(sql, None if sql == FILE_BY_ID else params) for _, sql, params in calls] == lookups


def test_sample_index_definitions(repo, sample):
    result = repo.find_definition("run", "src/core/engine.py")
    assert [(s.fqn, c) for s, c in result] == [("core.engine.Engine.run", 1.0)]
    result = repo.find_definition("Job", "src/core/engine.py")
    assert [(s.fqn, c) for s, c in result] == [("core.models.Job", 0.85)]
